/*
 * Opens the real message boxes and folder picker and answers them from inside the test. Each test
 * shows an owner window and arms an answer with answerNextModal. The callback given to it receives
 * the dialog, reads what the test checks, and closes the dialog. The test then calls the service,
 * which returns once the dialog is closed, and checks the captured values and the shared flag.
 * With the Windows native picker, which is no QFileDialog, the picker is found among the thread's
 * windows by its title and answered with posted WM_COMMAND messages. cleanup waits for every
 * top-level widget to go before the next test.
 */
#include "platform/folderpicker.h"
#include "platform/messageservice.h"

#include "focusmarks.h"
#include "modalanswer.h"
#include "stampedinput.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <QGuiApplication>

#include <qt_windows.h>

#include <memory>
#include <string>

namespace {

// The Windows platform shows the system's own folder picker, not a
// QFileDialog: the test finds it among this thread's windows by its title and
// answers it with window messages.
bool nativePickerInUse()
{
    // The native picker is assumed whenever the platform plugin is "windows" and native dialogs
    // are not switched off for the application.
    return QGuiApplication::platformName() == QLatin1String("windows")
           && !QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs);
}

// Returns the first visible window of this thread whose text equals the title exactly, or null
// when there is none. Returning FALSE from the callback stops the enumeration at the match.
HWND visibleWindowTitled(const QString &title)
{
    struct Search
    {
        std::wstring title;
        HWND found = nullptr;
    } search{title.toStdWString()};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM param) -> BOOL {
            auto *s = reinterpret_cast<Search *>(param);
            // GetWindowTextW cuts a text to 255 characters, so a longer title would never match.
            wchar_t text[256] = {};
            GetWindowTextW(window, text, 256);
            if (!IsWindowVisible(window) || s->title != text)
                return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Cancels the picker titled `title` once it shows, or, for a non-empty
// `folder`, types it into the picker's name box (which has the focus) and
// presses OK. Gives up after `patienceMs`, so that a missing picker fails.
std::shared_ptr<bool> answerNativePicker(const QString &title, const QString &folder, int patienceMs = 60000)
{
    auto answered = std::make_shared<bool>(false);
    // The lambda answers true once it has posted an answer. It answers false while the picker is
    // not up, or while its focus is not in an Edit control inside it.
    keepTrying(
        [=] {
            const HWND dialog = visibleWindowTitled(title);
            const HWND focus = GetFocus();
            wchar_t focusClass[32] = {};
            if (focus)
                GetClassNameW(focus, focusClass, 32);
            if (dialog && folder.isEmpty()) {
                *answered = PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                return true;
            }
            // Checking that the focus is an Edit control inside the dialog keeps the typed folder
            // from landing in any other control.
            if (dialog && IsChild(dialog, focus) && std::wstring(focusClass) == L"Edit") {
                // The UTF-16 units can be passed as wchar_t because wchar_t is 16 bits on Windows.
                SetWindowTextW(focus, reinterpret_cast<const wchar_t *>(folder.utf16()));
                *answered = PostMessageW(dialog, WM_COMMAND, IDOK, 0);
                return true;
            }
            return false;
        },
        patienceMs);
    return answered;
}

} // namespace
#endif

// Declaring these as metatypes lets them be QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(MessageStyle)
Q_DECLARE_METATYPE(QMessageBox::Icon)
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

// The real message boxes and folder picker, opened and answered in the test.
class TestDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void shouldShowModalBoxInItsStyle_data();
    void shouldShowModalBoxInItsStyle();
    void shouldAnswerTheQuestionYesOnEnterAndNoOnEscape_data();
    void shouldAnswerTheQuestionYesOnEnterAndNoOnEscape();
    void shouldMarkTheFocusedButtonAsTheWindowDoes();
    void shouldTakeNoKeyPressedBeforeTheBoxAppeared_data();
    void shouldTakeNoKeyPressedBeforeTheBoxAppeared();
    void shouldReturnChosenFolderWithNativeSeparators();
    void shouldReturnEmptyTextOnCancel();
    void shouldOpenAtTheStartFolderWhenItExists();
};

// QTRY_VERIFY polls until its timeout, so a dialog still closing does not fail the test, while one
// left open does.
void TestDialogs::cleanup()
{
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestDialogs::shouldShowModalBoxInItsStyle_data()
{
    QTest::addColumn<MessageStyle>("style");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QMessageBox::StandardButtons>("buttons");
    QTest::addColumn<QMessageBox::StandardButton>("press");
    QTest::addColumn<bool>("result");

    QTest::newRow("warning") << MessageStyle::Warning << QMessageBox::Warning
                             << QMessageBox::StandardButtons(QMessageBox::Ok) << QMessageBox::Ok << true;
    QTest::newRow("information") << MessageStyle::Information << QMessageBox::Information
                                 << QMessageBox::StandardButtons(QMessageBox::Ok) << QMessageBox::Ok << true;
    QTest::newRow("question, yes") << MessageStyle::Question << QMessageBox::Question
                                   << (QMessageBox::Yes | QMessageBox::No) << QMessageBox::Yes << true;
    QTest::newRow("question, no") << MessageStyle::Question << QMessageBox::Question
                                  << (QMessageBox::Yes | QMessageBox::No) << QMessageBox::No << false;
}

void TestDialogs::shouldShowModalBoxInItsStyle()
{
    QFETCH(MessageStyle, style);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QMessageBox::StandardButtons, buttons);
    QFETCH(QMessageBox::StandardButton, press);
    QFETCH(bool, result);

    QWidget owner;
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QtMessageService messages(&owner);
    QString title, text;
    QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons shownButtons;
    QWidget *parent = nullptr;
    bool modal = false;
    Qt::TextFormat format = Qt::AutoText;
    // Everything is read inside the callback, while the box still exists.
    auto answered = answerNextModal([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text();
        format = box->textFormat();
        shownIcon = box->icon();
        shownButtons = box->standardButtons();
        parent = box->parentWidget();
        // Either window-modal or application-modal counts as modal.
        modal = box->isModal() || box->windowModality() != Qt::NonModal;
        box->button(press)->click();
    });
    // Ok and Yes give true and No gives false, as in the data rows.
    QCOMPARE(messages.show(style, "Some text"), result);
    QVERIFY(*answered);
    QCOMPARE(title, QString("QuorbelLogParser"));
    QCOMPARE(text, QString("Some text"));
    QCOMPARE(shownIcon, icon);
    QCOMPARE(shownButtons, buttons);
    QCOMPARE(parent, &owner);
    QVERIFY(modal);
    QCOMPARE(format, Qt::PlainText); // a file name such as "<b>.log" shows as written
}

void TestDialogs::shouldAnswerTheQuestionYesOnEnterAndNoOnEscape_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("result");
    QTest::newRow("Return") << int(Qt::Key_Return) << true;
    QTest::newRow("Enter") << int(Qt::Key_Enter) << true;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
}

// Return and Enter both press the default button, which must be Yes, and Escape answers false.
void TestDialogs::shouldAnswerTheQuestionYesOnEnterAndNoOnEscape()
{
    QFETCH(int, key);
    QFETCH(bool, result);
    QWidget owner;
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QtMessageService messages(&owner);
    QAbstractButton *defaultButton = nullptr;
    QAbstractButton *yes = nullptr;
    auto answered = answerNextModal([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        defaultButton = box->defaultButton();
        yes = box->button(QMessageBox::Yes);
        // The key goes where the user's key would: to the widget with the focus.
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : box;
        QTest::keyClick(target, Qt::Key(key));
    });
    QCOMPARE(messages.show(MessageStyle::Question, "Sure?"), result);
    QVERIFY(*answered);
    QVERIFY(yes);
    QCOMPARE(defaultButton, yes);
}

void TestDialogs::shouldMarkTheFocusedButtonAsTheWindowDoes()
{
    // A line two pixels wide in the text colour around the focused button,
    // as the window's own buttons have.
    QWidget owner;
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QtMessageService messages(&owner);
    int plain = -1;
    int needed = 0;
    auto answered = answerNextModal([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        QAbstractButton *yes = box->button(QMessageBox::Yes);
        QAbstractButton *no = box->button(QMessageBox::No);
        // No is focused first, so the grab of Yes below shows it without a focus mark.
        no->setFocus(Qt::TabFocusReason);
        const QImage without = yes->grab().toImage();
        yes->setFocus(Qt::TabFocusReason);
        QVERIFY(yes->hasFocus());
        const QImage with = yes->grab().toImage();
        const QRect pixels = focusmarks::devicePixels(with, yes->rect());
        // The test passes when the number of pixels changed plainly between the two grabs reaches
        // the number that lineAround gives for the button.
        plain = focusmarks::changedPlainly(with, without, pixels);
        needed = focusmarks::lineAround(with, pixels);
        // Clicking No closes the box, so show answers false.
        no->click();
    });
    QVERIFY(!messages.show(MessageStyle::Question, "Sure?"));
    QVERIFY(*answered);
    QVERIFY2(plain >= needed, qPrintable(QString("%1 of %2 pixels").arg(plain).arg(needed)));
}

void TestDialogs::shouldTakeNoKeyPressedBeforeTheBoxAppeared_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("result");
    QTest::newRow("Enter") << int(Qt::Key_Return) << true;
    QTest::newRow("Space") << int(Qt::Key_Space) << true;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
}

void TestDialogs::shouldTakeNoKeyPressedBeforeTheBoxAppeared()
{
    // A key pressed before the question was asked reaches the box late (a
    // screen reader behind with its work passes it on then): the question
    // stays. A key pressed once it is up answers it.
    QFETCH(int, key);
    QFETCH(bool, result);
    QWidget owner;
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QtMessageService messages(&owner);
    using namespace stampedinput;
    moveNow(&owner);
    // A stamp 50 ms before now, so it is older than the box.
    const quint32 beforeTheBox = systemNow() - 50;
    bool stayedUp = false;
    auto answered = answerNextModal([&](QWidget *w) {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : w;
        // The old press is delivered by processEvents before the check that the box is still the
        // active modal widget. The press stamped now then answers the box.
        pressAt(target, Qt::Key(key), beforeTheBox);
        QCoreApplication::processEvents();
        stayedUp = w->isVisible() && QApplication::activeModalWidget() == w;
        pressAt(target, Qt::Key(key), systemNow());
    });
    QCOMPARE(messages.show(MessageStyle::Question, "Sure?"), result);
    QVERIFY(*answered);
    QVERIFY(stayedUp);
}

void TestDialogs::shouldReturnChosenFolderWithNativeSeparators()
{
    QTemporaryDir dir;
    const QString chosen = dir.filePath("Quorbel Logs");
    QVERIFY(QDir().mkpath(chosen));
    QWidget owner;
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
#ifdef Q_OS_WIN
    // The answer is armed before the call because fBrowseForFolder returns only after the picker
    // is closed.
    if (nativePickerInUse()) {
        // Found by its title: the prompt titles the picker.
        auto answered = answerNativePicker("Pick one", QDir::toNativeSeparators(chosen));
        QtFolderPicker picker;
        const QString folder = picker.fBrowseForFolder(&owner, "Pick one", QString());
        QVERIFY(*answered);
        QCOMPARE(folder, QDir::toNativeSeparators(chosen));
        return;
    }
#endif
    QString title;
    bool foldersOnly = false;
    auto answered = answerNextModal([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY(dialog);
        title = dialog->windowTitle();
        // Both a folder-only file mode and the ShowDirsOnly option are required.
        foldersOnly = dialog->fileMode() == QFileDialog::Directory
                      && dialog->testOption(QFileDialog::ShowDirsOnly);
        // The user opens the folder and chooses it. Selecting it by name
        // instead would depend on whether the name box already has the focus
        // (then only a listed name is selected, and the listing is not read yet).
        dialog->setDirectory(chosen);
        // The accept slot is called by name.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    QtFolderPicker picker;
    const QString folder = picker.fBrowseForFolder(&owner, "Pick one", QString());
    QVERIFY(*answered);
    // On Windows the expected path uses backslashes.
    QCOMPARE(folder, QDir::toNativeSeparators(chosen));
    QCOMPARE(title, QString("Pick one"));
    QVERIFY(foldersOnly);
}

void TestDialogs::shouldReturnEmptyTextOnCancel()
{
    QWidget owner;
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
#ifdef Q_OS_WIN
    if (nativePickerInUse()) {
        // An empty folder makes the helper cancel the picker.
        auto answered = answerNativePicker("Pick one", QString());
        QtFolderPicker picker;
        QCOMPARE(picker.fBrowseForFolder(&owner, "Pick one", QString()), QString());
        QVERIFY(*answered);
        return;
    }
#endif
    auto answered = answerNextModal([](QWidget *w) {
        auto *dialog = qobject_cast<QDialog *>(w);
        QVERIFY(dialog);
        // Rejecting is the same as Cancel, so the picker returns empty text.
        dialog->reject();
    });
    QtFolderPicker picker;
    QCOMPARE(picker.fBrowseForFolder(&owner, "Pick one", QString()), QString());
    QVERIFY(*answered);
}

void TestDialogs::shouldOpenAtTheStartFolderWhenItExists()
{
    QTemporaryDir dir;
    const QString start = dir.filePath("Quorbel Logs");
    QVERIFY(QDir().mkpath(start));
    QWidget owner;
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QtFolderPicker picker;
    // Where each picker opened, cancelled at once.
    const auto openedAt = [&](const QString &startFolder) {
        QString where;
        auto answered = answerNextModal([&](QWidget *w) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            QVERIFY(dialog);
            where = dialog->directory().absolutePath();
            dialog->reject();
        });
        const QString chosen = picker.fBrowseForFolder(&owner, "Pick one", startFolder);
        if (!*answered || !chosen.isEmpty())
            return QString("<no picker>");
        return where;
    };

    // A folder that does not exist, or a file, opens the picker where it opens without one.
    const QString usual = openedAt(QString());
    // The usual folder must differ from the start folder, so the last check can only pass if the
    // start folder was used.
    QVERIFY(usual != QDir(start).absolutePath());
    QCOMPARE(openedAt(dir.filePath("missing")), usual);
    QFile file(dir.filePath("a.log"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(openedAt(file.fileName()), usual);
    // The start folder is given with native separators, and the picker must still open there.
    QCOMPARE(openedAt(QDir::toNativeSeparators(start)), QDir(start).absolutePath());
}

// The .moc include after QTEST_MAIN is needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
