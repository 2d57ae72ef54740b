// Rules of the URL and playlist helpers, and the exact parameter lines handed to the tools.

#include "hls/M3u8Helpers.h"
#include "hls/SegmentRecord.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestM3u8Helpers : public QObject {
    Q_OBJECT

private slots:
    void segment_record_round_trip_and_malformed_files_data();
    void segment_record_round_trip_and_malformed_files();

    void cleanup() {
        ProxyEnabled = false;
        ProxyString.clear();
    }

    void is_url_data();
    void is_url();
    void url_root_data();
    void url_root();
    void url_dir_data();
    void url_dir();
    void key_uri_data();
    void key_uri();
    void replace_key_uri_data();
    void replace_key_uri();
    void key_line_data();
    void key_line();
    void fetchable_url_data();
    void fetchable_url();
    void quoted_field_splits_back_to_the_value_data();
    void quoted_field_splits_back_to_the_value();
    void header_options_data();
    void header_options();
    void aria2_list_options_data();
    void aria2_list_options();
    void m3u8_file_data();
    void m3u8_file();
    void aria2_fetch_line_data();
    void aria2_fetch_line();
    void aria2_list_line_data();
    void aria2_list_line();
    void segment_run_options_data();
    void segment_run_options();
    void merge_line();
    void merge_line_with_quote_splits_into_its_arguments();
    void merge_line_with_separate_audio();
    void resolve_url_data();
    void resolve_url();
    void key_file_names();
};

void TestM3u8Helpers::is_url_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    QTest::newRow("exactly ftp://") << "ftp://" << true;
    QTest::newRow("five characters") << "http:" << false;
    QTest::newRow("http") << "http://h/a.m3u8" << true;
    QTest::newRow("upper case HTTPS") << "HTTPS://H/A.M3U8" << true;
    QTest::newRow("ftps") << "ftps://h/x" << true;
    QTest::newRow("relative path with slashes") << "videos/part/a.ts" << false;
    QTest::newRow("root-relative path") << "/videos/a.ts" << false;
    QTest::newRow("local path holding http://") << "/home/u/http://x/a.m3u8" << true;
    QTest::newRow("option holding an address")
        << "--on-download-complete=/bin/x http://h/a.ts" << true;
    QTest::newRow("file scheme") << "file:///etc/passwd" << false;
    QTest::newRow("empty") << "" << false;
}

void TestM3u8Helpers::is_url() {
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(IsUrl(text), expected);
}

void TestM3u8Helpers::url_root_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    QTest::newRow("path") << "http://h.example:8080/a/b/index.m3u8"
                          << "http://h.example:8080";
    QTest::newRow("query with slash") << "https://h/a.m3u8?x=/y"
                                      << "https://h";
    QTest::newRow("no path") << "http://h"
                             << "http://h";
}

void TestM3u8Helpers::url_root() {
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(GetUrlRoot(url), expected);
}

void TestM3u8Helpers::url_dir_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "http://h/a/b/index.m3u8"
                           << "http://h/a/b/";
    QTest::newRow("query holding a slash is cut first") << "http://h/a/index.m3u8?t=1/2/3"
                                                        << "http://h/a/";
    QTest::newRow("trailing slash") << "http://h/a/"
                                    << "http://h/a/";
    QTest::newRow("no slash at all") << "index.m3u8?x"
                                     << "index.m3u8";
}

void TestM3u8Helpers::url_dir() {
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(GetUrlDir(url), expected);
}

void TestM3u8Helpers::key_uri_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << R"(#EXT-X-KEY:METHOD=AES-128,URI="/k/a.key",IV=0x1)"
                           << "/k/a.key";
    QTest::newRow("verbatim, not decoded or trimmed")
        << R"(#EXT-X-KEY:METHOD=AES-128,URI=" k%20x?a=1 ")"
        << " k%20x?a=1 ";
    QTest::newRow("unterminated") << R"(#EXT-X-KEY:METHOD=AES-128,URI="abc)"
                                  << "";
    QTest::newRow("no URI") << "#EXT-X-KEY:METHOD=NONE"
                            << "";
    QTest::newRow("lower-case attribute is not matched") << R"(#EXT-X-KEY:METHOD=AES-128,uri="x")"
                                                         << "";
}

void TestM3u8Helpers::key_uri() {
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(GetKeyUri(line), expected);
}

void TestM3u8Helpers::replace_key_uri_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("expected");
    QTest::newRow("other attributes and order kept")
        << R"(#EXT-X-KEY:METHOD=AES-128,URI="https://h/k?id=3",IV=0x0102)"
        << "key.key"
        << R"(#EXT-X-KEY:METHOD=AES-128,URI="key.key",IV=0x0102)";
    QTest::newRow("URI first") << R"(#EXT-X-KEY:URI="a",METHOD=AES-128)"
                               << "http://h/a"
                               << R"(#EXT-X-KEY:URI="http://h/a",METHOD=AES-128)";
    QTest::newRow("no URI attribute: unchanged") << "#EXT-X-KEY:METHOD=NONE"
                                                 << "key.key"
                                                 << "#EXT-X-KEY:METHOD=NONE";
    QTest::newRow("unterminated: unchanged") << R"(#EXT-X-KEY:METHOD=AES-128,URI="abc)"
                                             << "key.key"
                                             << R"(#EXT-X-KEY:METHOD=AES-128,URI="abc)";
}

void TestM3u8Helpers::replace_key_uri() {
    QFETCH(QString, line);
    QFETCH(QString, uri);
    QFETCH(QString, expected);
    QCOMPARE(ReplaceKeyUri(line, uri), expected);
}

void TestM3u8Helpers::key_line_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("expected");
    QTest::newRow("AES-128 with URI") << R"(#EXT-X-KEY:METHOD=AES-128,URI="k")" << true;
    QTest::newRow("lower-case tag") << R"(#ext-x-key:METHOD=AES-128,URI="k")" << true;
    QTest::newRow("METHOD=NONE") << "#EXT-X-KEY:METHOD=NONE" << false;
    QTest::newRow("METHOD=NONE with a URI") << R"(#EXT-X-KEY:METHOD=NONE,URI="k")" << false;
    QTest::newRow("no URI") << "#EXT-X-KEY:METHOD=AES-128" << false;
    QTest::newRow("empty URI") << R"(#EXT-X-KEY:METHOD=AES-128,URI="")" << false;
    QTest::newRow("other tag") << R"(#EXT-X-MAP:URI="init.mp4")" << false;
}

void TestM3u8Helpers::key_line() {
    QFETCH(QString, line);
    QFETCH(bool, expected);
    QCOMPARE(IsKeyLine(line), expected);
}

void TestM3u8Helpers::fetchable_url_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    QTest::newRow("http") << "http://h/a.ts"
                          << "http://h/a.ts";
    QTest::newRow("upper-case scheme") << "HTTPS://h/a.ts"
                                       << "HTTPS://h/a.ts";
    QTest::newRow("ftp") << "ftp://h/a.ts"
                         << "ftp://h/a.ts";
    QTest::newRow("ftps") << "FtPs://h/a.ts"
                          << "FtPs://h/a.ts";
    QTest::newRow("blanks are encoded") << "http://h/a b/c d.ts"
                                        << "http://h/a%20b/c%20d.ts";
    QTest::newRow("option before an address") << "--on-download-complete=/bin/x http://h/a.ts"
                                              << "";
    QTest::newRow("leading blank") << " http://h/a.ts"
                                   << "";
    QTest::newRow("file scheme") << "file:///etc/passwd"
                                 << "";
    QTest::newRow("address inside a local path") << "/tmp/http://h/a.ts"
                                                 << "";
    QTest::newRow("tab") << "http://h/a.ts\t--dir=/"
                         << "";
    QTest::newRow("line feed") << "http://h/a.ts\n out=/etc/x"
                               << "";
    QTest::newRow("carriage return") << "http://h/a.ts\r"
                                     << "";
    QTest::newRow("NUL") << QStringLiteral("http://h/a") + QChar(0) + "b"
                         << "";
    QTest::newRow("DEL") << QStringLiteral("http://h/a") + QChar(0x7f) << "";
    QTest::newRow("C1 control") << QStringLiteral("http://h/a") + QChar(0x85) << "";
}

void TestM3u8Helpers::fetchable_url() {
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(FetchableUrl(url), expected);
}

void TestM3u8Helpers::quoted_field_splits_back_to_the_value_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("no quote") << "plain value";
    QTest::newRow("quote inside") << R"(a "b" c)";
    QTest::newRow("quote first") << R"("start)";
    QTest::newRow("quote last") << R"(end")";
    QTest::newRow("only a quote") << R"(")";
    QTest::newRow("two quotes in a row") << R"(x""y)";
    QTest::newRow("option-like text") << R"(" --on-download-complete=/bin/sh ")";
}

void TestM3u8Helpers::quoted_field_splits_back_to_the_value() {
    QFETCH(QString, value);
    const QString line =
        QStringLiteral(" -a \"") + QuoteField(value) + QStringLiteral("\" -b \"x y\"");
    const QStringList expected{"-a", value, "-b", "x y"};
    QCOMPARE(QProcess::splitCommand(line), expected);
}

void TestM3u8Helpers::header_options_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("only blanks") << "  \r\n "
                                 << "";
    QTest::newRow("no colon anywhere") << "abc\r\ndef"
                                       << "";
    QTest::newRow("referer and a line without colon")
        << "Referer: http://a.example/p\r\nnocolon"
        << R"( --header="Referer: http://a.example/p" )";
    QTest::newRow("two headers, LF and CR breaks, blanks kept inside")
        << "  X-A:  1 2 \nCookie: a=b; c=d\rX-C:3"
        << R"( --header="X-A:  1 2" --header="Cookie: a=b; c=d" --header="X-C:3" )";
    QTest::newRow("colon only inside a quoted field does not count") << R"("a:b")"
                                                                     << "";
    QTest::newRow("quoted field followed by a colon") << R"("a:b": c)"
                                                      << R"( --header=""""a:b""": c" )";
    QTest::newRow("value with a quote") << R"(X-Q: say "hi")"
                                        << R"( --header="X-Q: say """hi"""" )";
}

void TestM3u8Helpers::header_options() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(BuildHeaderOptions(text), expected);
}

void TestM3u8Helpers::m3u8_file_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("expected");
    QTest::newRow("header only") << QByteArray("#EXTM3U") << true;
    QTest::newRow("playlist") << QByteArray("#EXTM3U\r\n#EXTINF:1,\r\na.ts\r\n") << true;
    QTest::newRow("six bytes") << QByteArray("#EXTM3") << false;
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF#EXTM3U\n") << true;
    QTest::newRow("leading blank") << QByteArray(" #EXTM3U\n") << false;
    QTest::newRow("lower case") << QByteArray("#extm3u\n") << false;
    QTest::newRow("html page") << QByteArray("<!DOCTYPE html><html></html>") << false;
}

void TestM3u8Helpers::m3u8_file() {
    QFETCH(QByteArray, content);
    QFETCH(bool, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath("p.m3u8");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    QCOMPARE(IsM3u8File(path), expected);
}

void TestM3u8Helpers::aria2_fetch_line_data() {
    QTest::addColumn<bool>("proxy");
    QTest::addColumn<QString>("expected");
    const QString line =
        R"( --check-certificate=false --follow-metalink=false --follow-torrent=false --enable-dht=false )"
        R"( -c -i "/t/W/a.lst" -d "/t/W" -s 1 --disk-cache=0 --file-allocation=none)";
    QTest::newRow("plain") << false << line;
    QTest::newRow("proxy stays in the list") << true << line;
}

void TestM3u8Helpers::aria2_fetch_line() {
    QFETCH(bool, proxy);
    QFETCH(QString, expected);
    ProxyEnabled = proxy;
    ProxyString = QStringLiteral("http://u:p@127.0.0.1:3128");
    QCOMPARE(Aria2FetchParamLine("/t/W/a.lst", "/t/W"), expected);
}

void TestM3u8Helpers::aria2_list_options_data() {
    QTest::addColumn<bool>("proxy");
    QTest::addColumn<QString>("proxyString");
    QTest::addColumn<QString>("headers");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("none") << false << "http://p:1"
                          << "" << QStringList();
    QTest::newRow("proxy switched on without address") << true << ""
                                                       << "" << QStringList();
    QTest::newRow("proxy with credentials")
        << true << "http://u:p%40@127.0.0.1:3128"
        << "" << QStringList{" all-proxy=http://u:p%40@127.0.0.1:3128"};
    QTest::newRow("line break in the proxy starts no option")
        << true << "http://h:1\n dir=/etc"
        << "" << QStringList{" all-proxy=http://h:1 dir=/etc"};
    QTest::newRow("two headers, a line without colon dropped")
        << false << ""
        << "Referer: http://r/\r\nnocolon\nCookie: a=b; c=d"
        << QStringList{" header=Referer: http://r/", " header=Cookie: a=b; c=d"};
    QTest::newRow("proxy, then quotes and tabs kept")
        << true << "socks5://127.0.0.1:1080"
        << "X-Q: say \"hi\"\tnow"
        << QStringList{" all-proxy=socks5://127.0.0.1:1080", " header=X-Q: say \"hi\"\tnow"};
    QTest::newRow("control characters drop the line")
        << false << ""
        << QString("X-A: 1") + QChar(0) + "Host: evil\r\nX-B: \x01" + "2\r\nX-C: 3" +
               QChar(0x2028) + "X-D: 4\r\nX-E: 5"
        << QStringList{" header=X-E: 5"};
}

void TestM3u8Helpers::aria2_list_options() {
    QFETCH(bool, proxy);
    QFETCH(QString, proxyString);
    QFETCH(QString, headers);
    QFETCH(QStringList, expected);
    ProxyEnabled = proxy;
    ProxyString = proxyString;
    QCOMPARE(Aria2ListOptions(headers), expected);
}

void TestM3u8Helpers::aria2_list_line_data() {
    QTest::addColumn<bool>("proxy");
    QTest::addColumn<QString>("expected");
    const QString line =
        R"( --check-certificate=false --follow-metalink=false --follow-torrent=false --enable-dht=false  -c -i "/t/W/W.lst" -d "/t/W" --save-session="/t/W/W.session")"
        " -j 16 --connect-timeout=10 --timeout=10 --retry-wait=0 --file-allocation=none";
    QTest::newRow("plain") << false << line;
    QTest::newRow("proxy stays in the list") << true << line;
}

void TestM3u8Helpers::aria2_list_line() {
    QFETCH(bool, proxy);
    QFETCH(QString, expected);
    ProxyEnabled = proxy;
    ProxyString = QStringLiteral("http://u:p@127.0.0.1:3128");
    QCOMPARE(Aria2ListParamLine("/t/W/W.lst", "/t/W", "/t/W/W.session", 16), expected);
}

void TestM3u8Helpers::segment_run_options_data() {
    QTest::addColumn<int>("jobs");
    QTest::addColumn<QString>("expected");
    const QString rest = " --connect-timeout=10 --timeout=10 --retry-wait=0 --file-allocation=none";
    QTest::newRow("one at a time") << 1 << " -j 1" + rest;
    QTest::newRow("default") << 16 << " -j 16" + rest;
    QTest::newRow("most") << 32 << " -j 32" + rest;
    QTest::newRow("zero takes the default") << 0 << " -j 16" + rest;
    QTest::newRow("above the range takes the default") << 33 << " -j 16" + rest;
    QTest::newRow("negative takes the default") << -4 << " -j 16" + rest;
}

void TestM3u8Helpers::segment_run_options() {
    QFETCH(int, jobs);
    QFETCH(QString, expected);
    QCOMPARE(Aria2SegmentOptions(jobs), expected);
    // What a run hands to aria2c ends with exactly these options.
    ProxyEnabled = false;
    const QStringList args =
        QProcess::splitCommand(Aria2ListParamLine("/t/W/W.lst", "/t/W", "/t/S", jobs));
    QCOMPARE(args.mid(args.size() - 6), QProcess::splitCommand(expected));
}

void TestM3u8Helpers::merge_line() {
    QCOMPARE(
        MergeParamLine("/t/1A2B3C4D/index.m3u8", "-c copy", "/v/a.mp4"),
        QStringLiteral(
            R"( -protocol_whitelist file,crypto -allowed_extensions ALL -y -i "/t/1A2B3C4D/index.m3u8" -c copy "/v/a.mp4")"));
}

void TestM3u8Helpers::merge_line_with_quote_splits_into_its_arguments() {
    const QString out = QStringLiteral(R"(/v/my "best" clip.mp4)");
    const QStringList expected{"-protocol_whitelist",
                               "file,crypto",
                               "-allowed_extensions",
                               "ALL",
                               "-y",
                               "-i",
                               "/t/W/index.m3u8",
                               "-c",
                               "copy",
                               out};
    QCOMPARE(QProcess::splitCommand(MergeParamLine("/t/W/index.m3u8", "-c copy", out)), expected);
}

void TestM3u8Helpers::merge_line_with_separate_audio() {
    // Each input carries its own whitelist; video of the first, audio of the second.
    const QString out = QStringLiteral(R"(/v/my "best" clip.mp4)");
    const QStringList expected{"-y",
                               "-protocol_whitelist",
                               "file,crypto",
                               "-allowed_extensions",
                               "ALL",
                               "-i",
                               "/t/W/index.m3u8",
                               "-protocol_whitelist",
                               "file,crypto",
                               "-allowed_extensions",
                               "ALL",
                               "-i",
                               "/t/W/audio.m3u8",
                               "-map",
                               "0:v?",
                               "-map",
                               "1:a",
                               "-c",
                               "copy",
                               out};
    QCOMPARE(QProcess::splitCommand(
                 MergeParamLine("/t/W/index.m3u8", "/t/W/audio.m3u8", "-c copy", out)),
             expected);
}

void TestM3u8Helpers::resolve_url_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("playlist");
    QTest::addColumn<QString>("expected");
    QTest::newRow("absolute") << "http://cdn/x.ts"
                              << "https://h/a/i.m3u8"
                              << "http://cdn/x.ts";
    QTest::newRow("scheme-relative takes https") << "//cdn.example.com/00003.ts"
                                                 << "https://h/a/i.m3u8?x=1"
                                                 << "https://cdn.example.com/00003.ts";
    QTest::newRow("scheme-relative takes http") << "//cdn/k.key"
                                                << "http://h:8/i.m3u8"
                                                << "http://cdn/k.key";
    QTest::newRow("root-relative") << "/b/x.ts"
                                   << "http://h:8/a/i.m3u8"
                                   << "http://h:8/b/x.ts";
    QTest::newRow("folder-relative, query dropped") << "x.ts?s=1"
                                                    << "http://h/a/i.m3u8?t=/q"
                                                    << "http://h/a/x.ts?s=1";
    QTest::newRow("dot-dot above the root") << "../../../../hls/x.ts"
                                            << "http://h/pl/f/index.m3u8"
                                            << "http://h/hls/x.ts";
    QTest::newRow("dot segments inside") << "./a/./b/../x.ts"
                                         << "http://h/p/i.m3u8"
                                         << "http://h/p/a/x.ts";
    QTest::newRow("query only") << "?part=2"
                                << "http://h/p/i.m3u8?part=1"
                                << "http://h/p/i.m3u8?part=2";
    QTest::newRow("fragment dropped") << "x.ts#t=10"
                                      << "http://h/p/i.m3u8"
                                      << "http://h/p/x.ts";
    QTest::newRow("http:// in a relative line's query") << "get?u=http://o/x.ts"
                                                        << "http://h/p/i.m3u8"
                                                        << "http://h/p/get?u=http://o/x.ts";
    QTest::newRow("blank encoded") << "a b.ts"
                                   << "http://h/p/i.m3u8"
                                   << "http://h/p/a%20b.ts";
}

void TestM3u8Helpers::resolve_url() {
    QFETCH(QString, line);
    QFETCH(QString, playlist);
    QFETCH(QString, expected);
    QCOMPARE(ResolveUrl(line, playlist), expected);
}

void TestM3u8Helpers::key_file_names() {
    QCOMPARE(KeyFileName(0), QStringLiteral("key.key"));
    QCOMPARE(KeyFileName(2), QStringLiteral("key3.key"));
}

void TestM3u8Helpers::segment_record_round_trip_and_malformed_files_data() {
    QTest::addColumn<QByteArray>("text");  // empty: the file the save wrote
    QTest::addColumn<int>("entries");
    QTest::newRow("as saved") << QByteArray() << 2;
    QTest::newRow("no header") << QByteArray("1 5 01.ts http://h/a.ts\n") << 0;
    QTest::newRow("another header")
        << QByteArray("#KORVI-RESUME 3\n1 5 01.ts http://h/a.ts\n") << 0;
    QTest::newRow("flag not 0 or 1") << QByteArray("#KORVI-RESUME 1\n2 5 01.ts http://h/a\n") << 0;
    QTest::newRow("size not a number")
        << QByteArray("#KORVI-RESUME 1\n1 x 01.ts http://h/a\n") << 0;
    QTest::newRow("negative size") << QByteArray("#KORVI-RESUME 1\n1 -5 01.ts http://h/a\n") << 0;
    QTest::newRow("a field missing") << QByteArray("#KORVI-RESUME 1\n1 5 http://h/a.ts\n") << 0;
    QTest::newRow("header only") << QByteArray("#KORVI-RESUME 1\n") << 0;
}

// A record that is not plainly one makes the folder start over, never a wrong resume.
void TestM3u8Helpers::segment_record_round_trip_and_malformed_files() {
    QFETCH(QByteArray, text);
    QFETCH(int, entries);
    QTemporaryDir dir;
    const QString file = dir.filePath("W.resume");
    const SegmentRecord saved = {{true, 1316, "01.ts", "http://h/a b.ts?x=1 2"},
                                 {false, 0, "a02.ts", "http://h/c.ts"}};
    if (text.isEmpty()) {
        QVERIFY(SaveSegmentRecord(file, saved));
    } else {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    const SegmentRecord loaded = LoadSegmentRecord(file);
    QCOMPARE(int(loaded.size()), entries);
    for (size_t i = 0; i < loaded.size(); ++i) {
        QCOMPARE(loaded[i].Done, saved[i].Done);
        QCOMPARE(loaded[i].Size, saved[i].Size);
        QCOMPARE(loaded[i].LocalName, saved[i].LocalName);
        QCOMPARE(loaded[i].Url, saved[i].Url);
    }
}

QTEST_GUILESS_MAIN(TestM3u8Helpers)
#include "tst_m3u8_helpers.moc"
