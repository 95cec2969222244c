/*
 * Drives the table window's top row through its interface select, concurrency select, key entry
 * and save button, then compares what reaches the status line, the preference store and the
 * message boxes. The tests lean on the start state that firstStart pins down: k641 selected,
 * concurrency 5, no key. A selection or save is followed directly by its checks, so the handlers
 * have to finish within the call; only the status label of the long-text test is polled.
 * Rebuilding the window plays the part of a restart, with the preference store as the state that
 * carries over.
 */
#include "global/settings.h"
#include "tablefixture.h"

#include "global/api.h"
#include "global/function.h"
#include "global/params.h"
#include "global/runstate.h"
#include "support/dialogs.h"
#include "support/windowparts.h"
#include "utils/log.h"
#include "widgets/facade.h"
#include "widgets/row1.h"
#include "widgets/rowlist.h"
#include "widgets/select.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

using namespace tabletest;

namespace {
// 32 characters, as the provider issues them; distinct per interface so that a mix-up shows.
const QString kKey647 = QStringLiteral("SENTINEL647aaaaaaaaaaaaaaaaa6470");
const QString kKey641 = QStringLiteral("SENTINEL641bbbbbbbbbbbbbbbbb6410");
}  // namespace

class TestTopRow : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs initTestCase once, but init and cleanup around every test function and every
    // data row, so both rows of saveMessage also begin from a fresh setup.
    void initTestCase() { Fixture::initOnce(); }
    void init() { m_f.setUp(); }
    void cleanup() { m_f.tearDown(); }

    void firstStart();
    void keysFollowTheirInterface();
    void interfaceWithoutKey();
    void saveMessage_data();
    void saveMessage();
    void switchRefusedWhileRecords();
    void concurrencyRefusedWhileRunning();
    void concurrencyAcceptedWhenNotRunning();
    void selectIgnoresUnknownValue();
    void revealToggle();
    void keyNeverShownWhole();
    void longStatusKeepsWindowWidth();

private:
    // Sends real key events, so the entry's own typing path runs, then clicks save. The key is
    // stored under the interface selected at that moment, so callers pick the interface first.
    void typeKeyAndSave(const QString& key)
    {
        QLineEdit* entry = testsupport::KeyEntry();
        entry->clear();
        QTest::keyClicks(entry, key);
        testsupport::SaveButton()->click();
    }
    QStringList screenTexts() const;

    Fixture m_f;
};

void TestTopRow::firstStart()
{
    // The later tests take these starting values for granted; if a default changes here, their
    // expected messages change too.
    QCOMPARE(testsupport::InterfaceSelect()->Selected(), k641);
    QCOMPARE(testsupport::InterfaceSelect()->Options(), global::ApiList());
    QCOMPARE(testsupport::ConcurrencySelect()->Selected(), QStringLiteral("5"));
    QCOMPARE(testsupport::KeyEntry()->text(), QString());
    QCOMPARE(testsupport::KeyText(), QString());
    QCOMPARE(testsupport::KeyEntry()->echoMode(), QLineEdit::Password);
    QCOMPARE(testsupport::KeyEntry()->placeholderText(), QStringLiteral("配置该接口的appkey"));
    // Both handlers ran during the build, yet the status line keeps its greeting.
    QCOMPARE(m_f.statusText(), QStringLiteral("操作提示："));
    // ...and they stored what they showed.
    QCOMPARE(global::GetPreferenceStr(QStringLiteral("selectedApi"), QString(), QString()), k641);
    // Per-interface settings are read by interface and then name, while selectedApi stands alone
    // with an empty second part.
    QCOMPARE(global::GetPreferenceStr(k641, QStringLiteral("concurrency"), QString()), QStringLiteral("5"));
    QVERIFY(testsupport::MessageBoxes().isEmpty());
}

void TestTopRow::keysFollowTheirInterface()
{
    // k641 is selected at the start, so going to k647 first makes this a real switch.
    testsupport::InterfaceSelect()->SetSelected(k647);
    typeKeyAndSave(kKey647);
    QCOMPARE(global::GetPreferenceStr(k647, QStringLiteral("key"), QString()), kKey647);

    testsupport::InterfaceSelect()->SetSelected(k641);
    // No key is stored for k641 yet, so the entry has to become empty; text left over from k647
    // could otherwise be saved under the wrong interface.
    QCOMPARE(testsupport::KeyEntry()->text(), QString());
    typeKeyAndSave(kKey641);

    testsupport::InterfaceSelect()->SetSelected(k647);
    QCOMPARE(testsupport::KeyEntry()->text(), kKey647);
    QCOMPARE(testsupport::KeyText(), kKey647);
    // The expected text calls MaskKey itself, so the check follows the mask's form and still fails
    // if the whole key is written.
    QCOMPARE(m_f.statusText(), QStringLiteral("消息：当前任务：") + k647 + QStringLiteral("；AppKey：") +
                                   utils::MaskKey(kKey647) + QStringLiteral("；并发数：5"));

    testsupport::InterfaceSelect()->SetSelected(k641);
    QCOMPARE(testsupport::KeyEntry()->text(), kKey641);

    // A restart brings back the last interface with its own key.
    m_f.rebuildWindow();
    QCOMPARE(testsupport::InterfaceSelect()->Selected(), k641);
    QCOMPARE(testsupport::KeyEntry()->text(), kKey641);
}

void TestTopRow::interfaceWithoutKey()
{
    // Text that was set but not saved must vanish with the switch instead of following the user to
    // the next interface.
    testsupport::KeyEntry()->setText(QStringLiteral("typed but not saved"));
    testsupport::InterfaceSelect()->SetSelected(k643);
    // A switch to an interface with no key ends the message here, without the concurrency part; a
    // save with an empty key does include it, as saveMessage checks.
    QCOMPARE(m_f.statusText(), QStringLiteral("消息：当前任务：") + k643 + QStringLiteral("；AppKey：未设置Key"));
    QCOMPARE(testsupport::KeyEntry()->text(), QString());
    QCOMPARE(testsupport::KeyText(), QString());
}

void TestTopRow::saveMessage_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("concurrency");
    QTest::addColumn<QString>("keyPart");
    // Both rows use a concurrency other than the starting 5, so the message can only match if it
    // reads the current choice.
    QTest::newRow("with key") << kKey647 << QStringLiteral("15")
                              << QStringLiteral("；AppKey：") + utils::MaskKey(kKey647);
    QTest::newRow("empty key") << QString() << QStringLiteral("10") << QStringLiteral("；AppKey：未设置Key");
}

void TestTopRow::saveMessage()
{
    QFETCH(QString, key);
    QFETCH(QString, concurrency);
    QFETCH(QString, keyPart);

    // Concurrency is chosen before the save, because the message written by the save is expected
    // to carry it, and it replaces the one from the select.
    testsupport::ConcurrencySelect()->SetSelected(concurrency);
    testsupport::KeyEntry()->setText(key);
    QTest::mouseClick(testsupport::SaveButton(), Qt::LeftButton);

    QCOMPARE(m_f.statusText(), QStringLiteral("消息：当前任务：") + k641 + keyPart + QStringLiteral("；并发数：") + concurrency);
    // The fallback "unset" tells a stored empty key from a missing one: the empty-key row passes
    // only if the save really wrote an empty value.
    QCOMPARE(global::GetPreferenceStr(k641, QStringLiteral("key"), QStringLiteral("unset")), key);
}

void TestTopRow::switchRefusedWhileRecords()
{
    QCOMPARE(Fixture::insertRecords(3), QString());
    widgets::ListTabelRefresh(1, global::PageSize());
    // Confirms that three records are present, so the refusal below is known to happen with data
    // in the table.
    QCOMPARE(global::RecordTotal(), 3LL);

    testsupport::InterfaceSelect()->SetSelected(k647);
    // Comparing the whole list also proves that exactly one box opened; each entry joins title and
    // text with a bar.
    QCOMPARE(testsupport::MessageTexts(),
             QStringList{QStringLiteral("Error|请求处理完并导出已有数据并清空表单，然后切换接口")});
    QCOMPARE(testsupport::InterfaceSelect()->Selected(), k641);
    // The refusal has to leave all three in step: the select, the stored choice and the table's
    // columns.
    QCOMPARE(global::GetPreferenceStr(QStringLiteral("selectedApi"), QString(), QString()), k641);
    QCOMPARE(global::CurrentScreen()->tableColumns(), global::GetApiInfoSlice(k641, QStringLiteral("colums")));
    // The snap-back ran the handler for the kept interface.
    QCOMPARE(m_f.statusText(), QStringLiteral("消息：当前任务：") + k641 + QStringLiteral("；AppKey：未设置Key"));

    // The same interface passes silently, also with records, and rewrites the status line.
    testsupport::CloseAllDialogs();
    // Overwrites the status line first; otherwise the old text, which equals the expected one,
    // would pass without any rewrite.
    global::LabelMsgText(QStringLiteral("something else"));
    testsupport::InterfaceSelect()->SetSelected(k641);
    QVERIFY(testsupport::MessageBoxes().isEmpty());
    QCOMPARE(m_f.statusText(), QStringLiteral("消息：当前任务：") + k641 + QStringLiteral("；AppKey：未设置Key"));

    // An operator's pick in the drop-down is refused the same way.
    QComboBox* combo = testsupport::InterfaceSelect();
    const int index = int(global::ApiList().indexOf(k647));
    // QComboBox emits activated only for a user's pick, so setting the index is followed by
    // emitting the signal by hand.
    combo->setCurrentIndex(index);
    emit combo->activated(index);
    QCOMPARE(testsupport::InterfaceSelect()->Selected(), k641);
    // Earlier boxes were closed, so a count of one also shows that snapping back to k641 raises no
    // second message.
    QCOMPARE(testsupport::MessageBoxes().size(), 1);
}

void TestTopRow::concurrencyRefusedWhileRunning()
{
    global::SetRunState(global::RunState::Start);
    testsupport::ConcurrencySelect()->SetSelected(QStringLiteral("10"));
    QCOMPARE(testsupport::MessageTexts(),
             QStringList{QStringLiteral("Error|请先确任务为开始或已暂停，然后在设置并发数")});
    // The select has to return to 5 along with the store; a select left at 10 would show a value
    // that is not in use.
    QCOMPARE(testsupport::ConcurrencySelect()->Selected(), QStringLiteral("5"));
    QCOMPARE(global::GetPreferenceStr(k641, QStringLiteral("concurrency"), QString()), QStringLiteral("5"));

    // Setting the stored value again is no change and passes.
    testsupport::CloseAllDialogs();
    testsupport::ConcurrencySelect()->SetSelected(QStringLiteral("5"));
    QVERIFY(testsupport::MessageBoxes().isEmpty());
    QCOMPARE(m_f.statusText(), QStringLiteral("消息：接口情况：") + k641 + QStringLiteral(",当前并发：5"));
}

void TestTopRow::concurrencyAcceptedWhenNotRunning()
{
    // The concurrency goes 5, 20, 1, 20, 1: ending each pass on 1 makes 20 a real change in the
    // second pass and leaves 1 for the check after the loop.
    for (global::RunState state : {global::RunState::Pause, global::RunState::End}) {
        global::SetRunState(state);
        testsupport::ConcurrencySelect()->SetSelected(QStringLiteral("20"));
        QVERIFY(testsupport::MessageBoxes().isEmpty());
        QCOMPARE(global::GetPreferenceStr(k641, QStringLiteral("concurrency"), QString()), QStringLiteral("20"));
        QCOMPARE(m_f.statusText(), QStringLiteral("消息：接口情况：") + k641 + QStringLiteral(",当前并发：20"));
        testsupport::ConcurrencySelect()->SetSelected(QStringLiteral("1"));
    }
    // Each interface keeps its own concurrency.
    testsupport::InterfaceSelect()->SetSelected(k647);
    // Nothing was stored for k647 here, so it shows the default 5 although k641 now holds 1.
    QCOMPARE(testsupport::ConcurrencySelect()->Selected(), QStringLiteral("5"));
    testsupport::InterfaceSelect()->SetSelected(k641);
    QCOMPARE(testsupport::ConcurrencySelect()->Selected(), QStringLiteral("1"));
}

void TestTopRow::selectIgnoresUnknownValue()
{
    int calls = 0;
    QStringList seen;
    // Built on its own without the window, so the handler's calls can be counted; building it must
    // not call the handler, as the zero count below shows.
    widgets::Select select({QStringLiteral("a"), QStringLiteral("b")}, [&](const QString& v) {
        ++calls;
        seen << v;
    });
    QCOMPARE(select.Selected(), QString());
    QCOMPARE(select.placeholderText(), QStringLiteral("(Select one)"));
    select.SetSelected(QStringLiteral("zz"));
    QCOMPARE(calls, 0);
    select.SetSelected(QStringLiteral("b"));
    select.SetSelected(QStringLiteral("b"));  // same value: the handler runs again
    QCOMPARE(seen, (QStringList{QStringLiteral("b"), QStringLiteral("b")}));
    QCOMPARE(select.Selected(), QStringLiteral("b"));
}

void TestTopRow::revealToggle()
{
    auto* reveal = m_f.find<QAction>(QStringLiteral("revealKeyAction"));
    QVERIFY(reveal);
    // Two triggers, so the test covers both directions and ends hidden again.
    reveal->trigger();
    QCOMPARE(testsupport::KeyEntry()->echoMode(), QLineEdit::Normal);
    reveal->trigger();
    QCOMPARE(testsupport::KeyEntry()->echoMode(), QLineEdit::Password);

    // Typing lands in the key text; setting the key text lands in the entry.
    QTest::keyClicks(testsupport::KeyEntry(), QStringLiteral("abc"));
    QCOMPARE(testsupport::KeyText(), QStringLiteral("abc"));
    testsupport::SetKeyText(QStringLiteral("xyz"));
    QCOMPARE(testsupport::KeyEntry()->text(), QStringLiteral("xyz"));
}

// Gathers what a user could read now. Line edits give displayText, since text() returns the real
// content even while the entry is masked. Message boxes are added separately.
QStringList TestTopRow::screenTexts() const
{
    QStringList texts;
    for (QLabel* label : m_f.window()->findChildren<QLabel*>())
        texts << label->text();
    for (QComboBox* combo : m_f.window()->findChildren<QComboBox*>())
        texts << combo->currentText();
    for (QLineEdit* entry : m_f.window()->findChildren<QLineEdit*>())
        texts << entry->displayText();
    texts << testsupport::MessageTexts();
    return texts;
}

void TestTopRow::keyNeverShownWhole()
{
    testsupport::InterfaceSelect()->SetSelected(k647);
    typeKeyAndSave(kKey647);
    // Leaving and returning makes the window load the stored key and write its switch message, one
    // more path on which the key could leak.
    testsupport::InterfaceSelect()->SetSelected(k641);
    testsupport::InterfaceSelect()->SetSelected(k647);
    testsupport::ConcurrencySelect()->SetSelected(QStringLiteral("10"));
    testsupport::SaveButton()->click();
    // The masked form shows, so the message was really written.
    QVERIFY(m_f.statusText().endsWith(utils::MaskKey(kKey647) + QStringLiteral("；并发数：10")));
    for (const QString& text : screenTexts())
        QVERIFY2(!text.contains(kKey647), qPrintable(text));

    // A restart reads the key back from the store.
    m_f.rebuildWindow();
    // The key text holds the whole key while the screen must not, so the loop below cannot pass
    // merely because no key was loaded.
    QCOMPARE(testsupport::KeyText(), kKey647);
    for (const QString& text : screenTexts())
        QVERIFY2(!text.contains(kKey647), qPrintable(text));
    const QStringList lines = Fixture::log();
    // An empty log would let the loop pass without checking anything.
    QVERIFY(!lines.isEmpty());
    for (const QString& line : lines)
        QVERIFY2(!line.contains(kKey647), qPrintable(line));
}

// An account-wide failure can carry a reason of thousands of characters: the line shows
// what fits, cut with "…", and the window keeps its width.
void TestTopRow::longStatusKeepsWindowWidth()
{
    QWidget* window = m_f.window();
    // The width is only meaningful once the window is exposed and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const int width = window->width();
    // Two characters repeated 1000 times give 2000, far wider than the window.
    const QString reason = QStringLiteral("原因").repeated(1000);
    global::LabelMsgText(reason);
    auto* status = m_f.find<QLabel>(QStringLiteral("statusLabel"));
    QTRY_COMPARE(status->text(), QStringLiteral("消息：") + reason);
    // Delivers pending layout requests first; without this a window about to grow would still
    // report its old width.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(window->width(), width);
    // A minimum width beyond the present one would force the window wider at a later layout, even
    // if it has not grown yet.
    QVERIFY(window->minimumSizeHint().width() <= width);
    QVERIFY(status->width() < width);
    QCOMPARE(status->toolTip(), QStringLiteral("消息：") + reason);
    QCOMPARE(status->accessibleDescription(), QStringLiteral("消息：") + reason);
    QVERIFY(status->height() < 2 * status->fontMetrics().height());  // still one line

    // A short text afterwards is shown whole again, with its own tooltip.
    global::LabelMsgText(QStringLiteral("短"));
    QTRY_COMPARE(status->toolTip(), QStringLiteral("消息：短"));
}

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestTopRow)
#include "tst_toprow.moc"
