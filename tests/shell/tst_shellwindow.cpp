// The settings page, the notices and the help menu inside the main window: what a start reads,
// what the save button and the exit write, the progress value, the tray and the help viewers.
#include "app/UnitFormMain.h"
#include "app/config/IniFile.h"
#include "app/config/Settings.h"
#include "app/help/UnitFormManual.h"
#include "app/notify/MainWindowTray.h"
#include "hls/M3u8Helpers.h"
#include "hls/TM3u8Class.h"
#include "support/ExternalTools.h"
#include "tasks/page/M3u8Page.h"
#include "tasks/queue/TaskScheduler.h"
#include "tests/app/RecordingMessages.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

class TestShellWindow : public QObject {
    Q_OBJECT

    MainWindowSeams Seams(bool trayThere = false) {
        MainWindowSeams seams;
        seams.messages = &m_messages;
        seams.isWin64 = [] { return false; };  // every version check shows its box
        seams.iniPath = m_iniPath;
        seams.trayAvailable = [trayThere] { return trayThere; };
        return seams;
    }

    void WriteIni(const QByteArray &bytes) {
        QFile f(m_iniPath);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    template <typename T>
    static T *Find(QWidget &w, const char *name) {
        return w.findChild<T *>(QString::fromLatin1(name));
    }

    int VersionBoxes() const {
        int n = 0;
        for (const ShownBox &b : m_messages.boxes) {
            n += b.caption == QStringLiteral("Korvi 系统版本") ? 1 : 0;
        }
        return n;
    }

private slots:
    void initTestCase() {
        QApplication::setApplicationName("Korvi");
        // Both tools present, so the start-up shows no component box.
        QVERIFY(m_tools.isValid());
        for (const char *tool : {"ffmpeg", "aria2c"}) {
            QFile f(m_tools.filePath(tool));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("#!/bin/sh\nexit 0\n");
            f.close();
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        ExternalTools::Instance().SetProgramDir(m_tools.path());
        ExternalTools::Instance().SetSearchPath({});
    }
    void cleanupTestCase() { ExternalTools::Instance().Reset(); }

    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_iniPath = m_dir->filePath("korvi.ini");
        m_messages.boxes.clear();
    }

    void first_start_shows_the_defaults() {
        TfrmMain w(Seams());
        QCOMPARE(Find<QTabWidget>(w, "TPageControl1")->currentIndex(), 2);
        QVERIFY(Find<QCheckBox>(w, "chkSoundTips")->isChecked());
        QVERIFY(Find<QCheckBox>(w, "chkBalloonHint")->isChecked());
        auto *tasks = Find<QComboBox>(w, "cboTasks");
        QCOMPARE(tasks->count(), 5);
        QCOMPARE(tasks->itemText(0), QString("1"));
        QCOMPARE(tasks->itemText(4), QString("5"));
        QCOMPARE(tasks->currentText(), QString("1"));
        QVERIFY(!Find<QCheckBox>(w, "chkNoM3uPre")->isChecked());
        QVERIFY(Find<QCheckBox>(w, "chkRecordLive")->isChecked());
        QVERIFY(!Find<QCheckBox>(w, "chkUseProxy")->isChecked());
        QVERIFY(!Find<QGroupBox>(w, "grpProxy")->isEnabled());
        QCOMPARE(Find<QComboBox>(w, "cboProxyType")->currentText(), QString("http"));
        for (const char *name : {"edtProxyHost", "edtProxyPort", "edtProxyUser", "edtProxyPwd"}) {
            QVERIFY2(Find<QLineEdit>(w, name)->text().isEmpty(), name);
        }
        QCOMPARE(Find<QLineEdit>(w, "edtProxyPwd")->echoMode(), QLineEdit::Password);
        QCOMPARE(SoundTips, true);
        QCOMPARE(BalloonHint, true);
        QCOMPARE(LimitTasks, 1u);
        QCOMPARE(NoM3uPreName, false);
        QCOMPARE(ProxyEnabled, false);
        // No version stored yet: the system check runs.
        QCOMPARE(VersionBoxes(), 1);
    }

    void settings_page_controls_carry_their_texts() {
        TfrmMain w(Seams());
        QCOMPARE(Find<QGroupBox>(w, "grpTaskOptions")->title(), QString("任务设置"));
        QCOMPARE(Find<QCheckBox>(w, "chkSoundTips")->text(), QString("声音提示"));
        QCOMPARE(Find<QCheckBox>(w, "chkSoundTips")->toolTip(),
                 QString("下载任务完成后的声音提示"));
        QCOMPARE(Find<QCheckBox>(w, "chkBalloonHint")->text(), QString("气泡提示"));
        QCOMPARE(Find<QCheckBox>(w, "chkBalloonHint")->toolTip(),
                 QString("下载任务完成后的声音提示"));
        QCOMPARE(Find<QLabel>(w, "lblTaskLimit")->text(), QString("同时下载的任务数量"));
        QCOMPARE(Find<QCheckBox>(w, "chkNoM3uPre")->text(), QString("不以m3u文件名为前缀"));
        QCOMPARE(Find<QCheckBox>(w, "chkNoM3uPre")->toolTip(),
                 QString("设置导入列表时是否以列表名作为文件名前缀"));
        QCOMPARE(Find<QCheckBox>(w, "chkUseProxy")->text(), QString("启用代理"));
        QCOMPARE(Find<QGroupBox>(w, "grpProxy")->title(), QString("代理设置"));
        auto *type = Find<QComboBox>(w, "cboProxyType");
        QCOMPARE(type->count(), 3);
        QCOMPARE(type->itemText(1), QString("https"));
        QCOMPARE(type->itemText(2), QString("ftp"));
        QCOMPARE(type->font().pointSize(), 12);
        QCOMPARE(Find<QPushButton>(w, "btnSaveConfig")->text(), QString("保存设置"));
    }

    void start_reads_the_stored_values() {
        WriteIni(
            "[Options]\nPageIndex=6\nSoundTips=TRUE\nBalloonHint=yes\nLimitTasks=3\n"
            "NoM3uPreName=true\nVariant=lowest\n[Proxy]\nUseProxy=True\nProxyType=1\nProxyHost=127."
            "0.0.1\n"
            "ProxyPort=3128\nProxyUser=u\nProxyPwd=p,w;=\"x\"\n");
        TfrmMain w(Seams());
        QCOMPARE(Find<QTabWidget>(w, "TPageControl1")->currentIndex(), 2);
        QVERIFY(Find<QCheckBox>(w, "chkSoundTips")->isChecked());
        QVERIFY(!Find<QCheckBox>(w, "chkBalloonHint")->isChecked());
        QCOMPARE(Find<QComboBox>(w, "cboTasks")->currentText(), QString("3"));
        QVERIFY(Find<QCheckBox>(w, "chkNoM3uPre")->isChecked());
        QCOMPARE(Find<QComboBox>(w, "cboVariant")->currentText(), QString("最低码率"));
        QCOMPARE(VariantPreference, VariantChoice::Lowest);
        QVERIFY(Find<QCheckBox>(w, "chkUseProxy")->isChecked());
        QVERIFY(Find<QGroupBox>(w, "grpProxy")->isEnabled());
        QCOMPARE(Find<QComboBox>(w, "cboProxyType")->currentText(), QString("https"));
        QCOMPARE(Find<QLineEdit>(w, "edtProxyPwd")->text(), QString("p,w;=\"x\""));
        QCOMPARE(LimitTasks, 3u);
        QCOMPARE(BalloonHint, false);
        QCOMPARE(ProxyEnabled, true);
        QCOMPARE(ProxyString, QString("https://u:p,w;=%22x%22@127.0.0.1:3128"));
    }

    void stored_page_is_selected_with_its_menu_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("page");
        QTest::newRow("1") << QByteArray("1") << 1;
        QTest::newRow("3") << QByteArray("3") << 3;
        QTest::newRow("6") << QByteArray("6") << 2;
        QTest::newRow("x") << QByteArray("x") << 2;
    }
    void stored_page_is_selected_with_its_menu() {
        QFETCH(QByteArray, stored);
        QFETCH(int, page);
        WriteIni("[Options]\nPageIndex=" + stored + "\n");
        TfrmMain w(Seams());
        QCOMPARE(Find<QTabWidget>(w, "TPageControl1")->currentIndex(), page);
        QCOMPARE(Find<QMenu>(w, "mnuM3u8")->menuAction()->isVisible(), page == 2);
    }

    void proxy_type_out_of_range_leaves_no_selection() {
        WriteIni("[Proxy]\nProxyType=5\nProxyHost=h\nProxyPort=1\n");
        TfrmMain w(Seams());
        QCOMPARE(Find<QComboBox>(w, "cboProxyType")->currentIndex(), -1);
        QCOMPARE(Find<QComboBox>(w, "cboProxyType")->currentText(), QString());
        QCOMPARE(ProxyString, QString());
    }

    void same_version_skips_the_system_check() {
        WriteIni("[Options]\nVersion=" + QByteArray(KORVI_VERSION) + "\n");
        {
            TfrmMain w(Seams());
            QCOMPARE(VersionBoxes(), 0);
        }
        WriteIni("[Options]\nVersion=0.0.1\n");
        TfrmMain w(Seams());
        QCOMPARE(VersionBoxes(), 1);
    }

    void proxy_check_box_only_enables_the_group() {
        TfrmMain w(Seams());
        auto *use = Find<QCheckBox>(w, "chkUseProxy");
        w.show();
        Find<QTabWidget>(w, "TPageControl1")->setCurrentIndex(3);
        QTest::mouseClick(use, Qt::LeftButton, {}, QPoint(8, use->height() / 2));
        QVERIFY(use->isChecked());
        QVERIFY(Find<QGroupBox>(w, "grpProxy")->isEnabled());
        QCOMPARE(ProxyEnabled, false);
        QVERIFY(!QFile::exists(m_iniPath) ||
                IniFile(m_iniPath).ReadString("Proxy", "UseProxy", "absent") == "absent");
    }

    void save_button_writes_and_applies_the_page() {
        TfrmMain w(Seams());
        Find<QCheckBox>(w, "chkSoundTips")->setChecked(false);
        Find<QComboBox>(w, "cboTasks")->setCurrentIndex(2);
        Find<QCheckBox>(w, "chkNoM3uPre")->setChecked(true);
        Find<QCheckBox>(w, "chkRecordLive")->setChecked(false);
        Find<QComboBox>(w, "cboVariant")->setCurrentIndex(1);
        Find<QCheckBox>(w, "chkUseProxy")->setChecked(true);
        Find<QComboBox>(w, "cboProxyType")->setCurrentIndex(1);
        Find<QLineEdit>(w, "edtProxyHost")->setText("proxy.local");
        Find<QLineEdit>(w, "edtProxyPort")->setText("8443");
        Find<QLineEdit>(w, "edtProxyUser")->setText("alice");
        Find<QPushButton>(w, "btnSaveConfig")->click();
        QCOMPARE(SoundTips, false);
        QCOMPARE(LimitTasks, 3u);
        QCOMPARE(NoM3uPreName, true);
        QCOMPARE(ProxyEnabled, true);
        QCOMPARE(ProxyString, QString("https://proxy.local:8443"));
        IniFile ini(m_iniPath);
        QCOMPARE(ini.ReadString("Options", "SoundTips", ""), QString("False"));
        QCOMPARE(ini.ReadString("Options", "LimitTasks", ""), QString("3"));
        QCOMPARE(ini.ReadString("Options", "Variant", ""), QString("highest"));
        QCOMPARE(VariantPreference, VariantChoice::Highest);
        QCOMPARE(ini.ReadString("Options", "RecordLive", ""), QString("False"));
        QVERIFY(!TM3u8::RecordLive());
        QCOMPARE(ini.ReadString("Proxy", "ProxyType", ""), QString("1"));
        QCOMPARE(ini.ReadString("Proxy", "ProxyUser", ""), QString("alice"));
        QCOMPARE(m_messages.boxes.size(), 1);  // only the start's version box: no confirmation
        // The queue takes the new limit at once.
        QCOMPARE(w.M3u8()->Scheduler()->LimitTasks, 3u);
    }

    void failed_save_applies_the_page_and_says_so() {
        TfrmMain w(Seams());
        const int before = int(m_messages.boxes.size());
        // A folder with a file in it where the settings file was: no write replaces it.
        QFile::remove(m_iniPath);
        QVERIFY(QDir().mkpath(m_iniPath + "/blocker"));
        Find<QComboBox>(w, "cboTasks")->setCurrentIndex(3);
        Find<QPushButton>(w, "btnSaveConfig")->click();
        QCOMPARE(LimitTasks, 4u);
        QCOMPARE(int(m_messages.boxes.size()), before + 1);
        QCOMPARE(m_messages.boxes.last().kind, QString("warning"));
        QVERIFY2(m_messages.boxes.last().text.contains(QDir::toNativeSeparators(m_iniPath)),
                 qPrintable(m_messages.boxes.last().text));
        QVERIFY(QDir(m_iniPath).removeRecursively());
        LimitTasks = 1;
    }

    void segment_jobs_survive_save_and_start() {
        {
            TfrmMain w(Seams());
            auto *jobs = Find<QSpinBox>(w, "spnSegmentJobs");
            QCOMPARE(jobs->value(), DefaultSegmentConcurrency);
            QCOMPARE(jobs->minimum(), MinSegmentConcurrency);
            QCOMPARE(jobs->maximum(), MaxSegmentConcurrency);
            jobs->setValue(7);
            QCOMPARE(SegmentConcurrency, DefaultSegmentConcurrency);  // only a save applies it
            Find<QPushButton>(w, "btnSaveConfig")->click();
            QCOMPARE(SegmentConcurrency, 7);
            QCOMPARE(IniFile(m_iniPath).ReadString("Options", "SegmentJobs", ""), QString("7"));
        }
        SegmentConcurrency = DefaultSegmentConcurrency;
        TfrmMain w(Seams());
        QCOMPARE(Find<QSpinBox>(w, "spnSegmentJobs")->value(), 7);
        QCOMPARE(SegmentConcurrency, 7);
    }

    void exit_writes_the_history() {
        {
            TfrmMain w(Seams());
            Find<QTabWidget>(w, "TPageControl1")->setCurrentIndex(1);
        }
        IniFile ini(m_iniPath);
        QCOMPARE(ini.ReadString("Options", "Version", ""), QString(KORVI_VERSION));
        QCOMPARE(ini.ReadString("Options", "PageIndex", ""), QString("1"));
        // The next start opens that page and skips the version check.
        m_messages.boxes.clear();
        TfrmMain w(Seams());
        QCOMPARE(Find<QTabWidget>(w, "TPageControl1")->currentIndex(), 1);
        QCOMPARE(VersionBoxes(), 0);
    }

    void history_fields_survive_a_run() {
        WriteIni("[History]\nM3u8Url=http://127.0.0.1/a,b.m3u8\nM3u8Out=/tmp/西游记 01.mp4\n");
        { TfrmMain w(Seams()); }
        IniFile ini(m_iniPath);
        QCOMPARE(ini.ReadString("History", "M3u8Url", ""), QString("http://127.0.0.1/a,b.m3u8"));
        QCOMPARE(ini.ReadString("History", "M3u8Out", ""), QString("/tmp/西游记 01.mp4"));
    }

    void show_progress_data() {
        QTest::addColumn<unsigned>("percent");
        QTest::addColumn<int>("shown");
        QTest::newRow("100") << 100u << 100;
        QTest::newRow("101") << 101u << 0;
        QTest::newRow("250") << 250u << 48;
    }
    void show_progress() {
        QFETCH(unsigned, percent);
        QFETCH(int, shown);
        TfrmMain w(Seams());
        w.ShowProgress(percent);
        QCOMPARE(Find<QProgressBar>(w, "ProgressBar1")->value(), shown);
    }

    void minimise_hides_to_tray_and_tray_brings_it_back() {
        TfrmMain w(Seams(true));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *tray = Find<QSystemTrayIcon>(w, "TrayIcon1");
        QVERIFY(tray);
        QVERIFY(tray->isVisible());
        QCOMPARE(tray->toolTip(), QString("Korvi"));
        w.showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 3000);
        emit tray->activated(QSystemTrayIcon::DoubleClick);
        QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 3000);
        QVERIFY(!w.isMinimized());
        // The close box hides too; the tray's exit entry closes.
        QVERIFY(!w.close());
        QVERIFY(!w.isVisible());
        auto *menu = Find<QMenu>(w, "pmTray");
        emit menu->aboutToShow();
        QCOMPARE(Find<QAction>(w, "mniHiWindow")->text(), QString("显示主窗口"));
        Find<QAction>(w, "mniHiWindow")->trigger();
        QVERIFY(w.isVisible());
        Find<QAction>(w, "mniExitApp")->trigger();
        QVERIFY(!w.isVisible());
    }

    void without_tray_minimise_and_close_are_ordinary() {
        TfrmMain w(Seams(false));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.showMinimized();
        QTest::qWait(50);
        QVERIFY(w.isVisible());
        w.showNormal();
        QVERIFY(w.close());
    }

    void help_entries_open_their_viewers_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("menuText");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("mustHold");
        QTest::newRow("T1") << "T1"
                            << "使用说明(&M)"
                            << "使用说明"
                            << "Korvi 使用说明";
        QTest::newRow("N28") << "N28"
                             << "更新日志(&U)"
                             << "更新日志"
                             << "Korvi 更新日志";
        QTest::newRow("N29") << "N29"
                             << "批量导入格式介绍(&B)"
                             << "批量导入任务格式说明"
                             << "样式一";
    }
    void help_entries_open_their_viewers() {
        QFETCH(QString, entry);
        QFETCH(QString, menuText);
        QFETCH(QString, caption);
        QFETCH(QString, mustHold);
        TfrmMain w(Seams());
        w.show();
        auto *help = Find<QMenu>(w, "mnuHelp");
        QVERIFY(help);
        QCOMPARE(help->title(), QString("帮助(&H)"));
        auto *action = w.findChild<QAction *>(entry);
        QVERIFY(action);
        QVERIFY(help->actions().contains(action));
        QCOMPARE(action->text(), menuText);
        QString seenCaption, seenText;
        bool modal = false;
        QTimer::singleShot(0, [&] {
            auto *viewer = qobject_cast<TfrmManual *>(QApplication::activeModalWidget());
            if (!viewer) {
                return;
            }
            seenCaption = viewer->windowTitle();
            seenText = viewer->Memo1()->toPlainText();
            modal = viewer->isModal();
            viewer->close();
        });
        action->trigger();
        QCOMPARE(seenCaption, caption);
        QVERIFY(seenText.contains(mustHold));
        QVERIFY(modal);
        QVERIFY(!w.findChild<TfrmManual *>());
    }

private:
    QTemporaryDir m_tools;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_iniPath;
    RecordingMessages m_messages;
};

QTEST_MAIN(TestShellWindow)
#include "tst_shellwindow.moc"
