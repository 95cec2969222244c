// A batch goes only to the interface it was imported under, through the real window and
// runner against the provider simulator. The interface selection is one per user, shared
// by every folder: another folder picking another interface before this window opens, or
// the shared selection changing under an open window (before "开始", or between "开始" and
// its confirmation), never sends a request of this batch to that interface. An older batch
// with no interface recorded is asked about until a button answers; clearing the data ends
// the tie.
#include "global/api.h"
#include "global/function.h"
#include "global/params.h"
#include "global/runstate.h"
#include "global/settings.h"
#include "model/batchinterface.h"
#include "model/database.h"
#include "model/fields.h"
#include "support/batch.h"
#include "support/budget.h"
#include "support/dialogs.h"
#include "support/providersim.h"
#include "support/windowparts.h"
#include "support/workdir.h"
#include "utils/workbookwriter.h"
#include "widgets/batchtie.h"
#include "widgets/mainwindow.h"
#include "widgets/row1.h"
#include "widgets/select.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>

namespace {

const QString& k641 = testsupport::k641;
const QString k643 = QStringLiteral("[643]银行卡姓名二要素核验(Tovra)");
const QString& kKey = testsupport::kRunKey;
const QString kOtherKey = QStringLiteral("ffffffffffffffffffffffffffffffff");
constexpr int kRecords = 30;

// A value for field f of record i.
QString valueFor(model::FieldId f, int i)
{
    switch (f) {
    case model::FieldId::Realname:
        return QStringLiteral("张%1").arg(i);
    case model::FieldId::Idcard:
        return testsupport::IdcardFor(i);
    case model::FieldId::Mobile:
        return QStringLiteral("1380000%1").arg(i, 4, 10, QLatin1Char('0'));
    case model::FieldId::Bankcard:
        return QStringLiteral("622202020011%1").arg(i, 4, 10, QLatin1Char('0'));
    }
    return {};
}

// n records in the template layout of interface name.
QList<QStringList> rowsFor(const QString& name, int n)
{
    const global::InterfaceDescriptor& d = global::DescriptorOf(name);
    QList<QStringList> rows{d.example.first()};
    for (int i = 1; i <= n; ++i) {
        QStringList row;
        for (model::FieldId f : d.fields)
            row << valueFor(f, i);
        rows << row;
    }
    return rows;
}

QDialog* tieQuestion()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("batchInterfaceBox") && w->isVisible())
            return qobject_cast<QDialog*>(w);
    return nullptr;
}

bool anyMessageContains(const QString& text)
{
    for (const QString& m : testsupport::MessageTexts())
        if (m.contains(text))
            return true;
    return false;
}

}  // namespace

class TestInterfaceTie : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::SettingsDir> m_dir;
    std::unique_ptr<testsupport::ProviderSim> m_sim;
    std::unique_ptr<QWidget> m_window;

    void openWindow()
    {
        m_window = testsupport::ShowMainWindow();
    }

    void closeWindow()
    {
        testsupport::CloseAllDialogs();
        m_window.reset();
    }

    void importUnder(const QString& name, int n)
    {
        testsupport::InterfaceSelect()->SetSelected(name);
        QCOMPARE(global::GetCurrentApi(), name);
        const QString path = m_dir->file(QStringLiteral("batch-%1.xlsx").arg(testsupport::InterfaceSelect()->currentIndex()));
        QCOMPARE(utils::WriteWorkbook(path, QStringLiteral("Sheet1"), rowsFor(name, n)), QString());
        testsupport::ImportThroughWidgets(path, n);
    }

    void saveKey(const QString& key)
    {
        testsupport::KeyEntry()->setText(key);
        testsupport::SaveButton()->click();
    }

    // The shared settings as a window in another folder leaves them: its interface
    // selected, with its own key.
    static void otherFolderSelects(const QString& name)
    {
        global::SetPreferenceStr(name, QStringLiteral("key"), kOtherKey);
        global::SetPreferenceStr(QStringLiteral("selectedApi"), QString(), name);
    }

    void pressStart() { global::RunButton()->click(); }

    // The requests the simulator received, by path.
    QMap<QString, int> requestsByPath() const
    {
        QMap<QString, int> paths;
        for (const QJsonValue& v : m_sim->requests())
            ++paths[v.toObject().value(QStringLiteral("path")).toString()];
        return paths;
    }

    // Every record went once to 641 and nothing anywhere else.
    void checkSentOnceTo641()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!testsupport::RunnerActive(), testsupport::kRunTimeoutMs);
        QTRY_COMPARE(global::RunButton()->text(), QStringLiteral("完成"));
        const QString path641 = global::DescriptorOf(k641).request.path;
        QCOMPARE(requestsByPath(), (QMap<QString, int>{{path641, kRecords}}));
        const QStringList sent = testsupport::SentIdcards(m_sim->requests());
        QCOMPARE(QSet<QString>(sent.cbegin(), sent.cend()).size(), kRecords);
        QCOMPARE(testsupport::SentKeys(m_sim->requests()), QStringList(kRecords, kKey));
        QCOMPARE(model::CompletedCount().value, qint64(kRecords));
    }

private slots:
    void initTestCase() { global::InitCatalogue(); }

    void init()
    {
        m_dir = std::make_unique<testsupport::SettingsDir>();
        m_sim = std::make_unique<testsupport::ProviderSim>();
        QString error;
        QVERIFY2(m_sim->startServing({}, &error), qPrintable(error));
    }

    void cleanup()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!testsupport::RunnerActive(), testsupport::kRunTimeoutMs);
        closeWindow();
        model::ResetHandlesForTests();
        m_sim.reset();
        m_dir.reset();
    }

    void otherFolderPicksAnotherInterface_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("before this window opens") << "reopened";
        QTest::newRow("changed under the open window") << "open";
        QTest::newRow("between 开始 and its confirmation") << "confirming";
    }
    void otherFolderPicksAnotherInterface()
    {
        QFETCH(QString, when);
        openWindow();
        importUnder(k641, kRecords);
        if (QTest::currentTestFailed())
            return;
        saveKey(kKey);
        testsupport::ConcurrencySelect()->SetSelected(QStringLiteral("10"));
        const QString refusal = model::OtherInterfaceText(k641, k643);

        if (when == "reopened") {
            closeWindow();
            {
                // Folder Y: the operator picks 643 there and saves its key.
                testsupport::WorkDir other;
                openWindow();
                testsupport::InterfaceSelect()->SetSelected(k643);
                QCOMPARE(global::GetCurrentApi(), k643);
                saveKey(kOtherKey);
                closeWindow();
                model::ResetHandlesForTests();
            }
            model::ResetHandlesForTests();
            openWindow();
            QTRY_VERIFY2(testsupport::MessageTexts().contains(QStringLiteral("提示|") + widgets::SwitchedBackText(k641, k643)),
                         qPrintable(testsupport::MessageTexts().join('\n')));
            QCOMPARE(testsupport::InterfaceSelect()->Selected(), k641);
            QCOMPARE(global::GetCurrentApi(), k641);
            QCOMPARE(testsupport::KeyEntry()->text(), kKey);
            testsupport::CloseAllDialogs();
        } else if (when == "open") {
            otherFolderSelects(k643);
            pressStart();
            QTRY_VERIFY2(anyMessageContains(refusal), qPrintable(testsupport::MessageTexts().join('\n')));
            QVERIFY(!testsupport::MessageTexts().contains(QStringLiteral("提示|确定立即开始任务？")));
            // Switched back: the next "开始" goes to the batch's interface with its key.
            QCOMPARE(global::GetCurrentApi(), k641);
            QCOMPARE(testsupport::InterfaceSelect()->Selected(), k641);
            QCOMPARE(testsupport::KeyEntry()->text(), kKey);
            testsupport::CloseAllDialogs();
        } else {
            pressStart();
            QTRY_VERIFY(testsupport::StartConfirmButton());
            otherFolderSelects(k643);
            testsupport::StartConfirmButton()->click();
            // The runner itself refuses: paused, said why, nothing sent.
            QTRY_VERIFY2(anyMessageContains(refusal), qPrintable(testsupport::MessageTexts().join('\n')));
            QTRY_VERIFY_WITH_TIMEOUT(!testsupport::RunnerActive(), 20000);
            QCOMPARE(global::GetRunState(), global::RunState::Pause);
            QCOMPARE(global::RunButton()->text(), QStringLiteral("开始"));
            testsupport::CloseAllDialogs();
            // The next "开始" refuses too, and switches back.
            pressStart();
            QTRY_VERIFY(anyMessageContains(refusal));
            QCOMPARE(global::GetCurrentApi(), k641);
            testsupport::CloseAllDialogs();
        }
        QCOMPARE(m_sim->requests().size(), 0);

        testsupport::PressStartAndConfirm();
        checkSentOnceTo641();
    }

    // Records imported before their interface was recorded: asked once at start-up (as
    // main does) with the interface their fields fit proposed; Esc, the close box and
    // "稍后再定" decide nothing and "开始" asks again; only "确认" ties the batch, and the
    // window then shows that interface.
    void olderBatchAskedUntilAnswered_data()
    {
        QTest::addColumn<QString>("dismiss");
        QTest::newRow("Esc") << "esc";
        QTest::newRow("close box") << "close";
        QTest::newRow("稍后再定") << "later";
    }
    void olderBatchAskedUntilAnswered()
    {
        QFETCH(QString, dismiss);
        model::InitDatabase();
        utils::Sheet sheet;
        sheet.rows = rowsFor(k641, kRecords);
        sheet.columnCount = 2;
        QCOMPARE(model::BatchInsert(sheet).value, qint64(kRecords));  // no interface recorded
        global::SetPreferenceStr(k641, QStringLiteral("key"), kKey);
        otherFolderSelects(k643);
        openWindow();
        QCOMPARE(testsupport::InterfaceSelect()->Selected(), k643);

        widgets::AskBatchInterfaceAtStart(*testsupport::Row1());
        for (int round = 0; round < 2; ++round) {
            QTRY_VERIFY(tieQuestion());
            QDialog* question = tieQuestion();
            QCOMPARE(question->findChild<QComboBox*>("batchInterfaceChoice")->currentText(), k641);
            if (dismiss == "esc")
                QTest::keyClick(question, Qt::Key_Escape);
            else if (dismiss == "close")
                question->close();
            else
                question->findChild<QPushButton*>("batchInterfaceLater")->click();
            QTRY_VERIFY(!tieQuestion());
            QCOMPARE(model::BatchInterface().value, QString());
            QCOMPARE(global::GetCurrentApi(), k643);
            // Asked again at "开始", before anything else.
            pressStart();
        }
        QTRY_VERIFY(tieQuestion());
        QVERIFY(!testsupport::MessageTexts().contains(QStringLiteral("提示|确定立即开始任务？")));
        tieQuestion()->findChild<QPushButton*>("batchInterfaceConfirm")->click();
        QTRY_VERIFY(!tieQuestion());
        QCOMPARE(model::BatchInterface().value, k641);
        QCOMPARE(testsupport::InterfaceSelect()->Selected(), k641);
        QCOMPARE(global::GetCurrentApi(), k641);
        QCOMPARE(testsupport::KeyEntry()->text(), kKey);
        QCOMPARE(m_sim->requests().size(), 0);
        testsupport::CloseAllDialogs();

        testsupport::PressStartAndConfirm();
        checkSentOnceTo641();
    }

    // While the batch is tied another interface cannot be picked; once the data is cleared
    // it can, and the next import ties the batch to it.
    void clearEndsTheTie()
    {
        openWindow();
        importUnder(k641, 3);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(model::BatchInterface().value, k641);
        testsupport::InterfaceSelect()->SetSelected(k643);
        QTRY_VERIFY(testsupport::MessageTexts().contains(QStringLiteral("Error|请求处理完并导出已有数据并清空表单，然后切换接口")));
        QCOMPARE(testsupport::InterfaceSelect()->Selected(), k641);
        testsupport::CloseAllDialogs();

        testsupport::ClearButton()->click();
        QTRY_VERIFY(testsupport::BoxButton("Yes"));
        testsupport::BoxButton("Yes")->click();
        QTRY_VERIFY(testsupport::MessageTexts().contains(QStringLiteral("提示|数据库清空成功！")));
        testsupport::CloseAllDialogs();
        QCOMPARE(model::BatchInterface().value, QString());

        importUnder(k643, 4);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(testsupport::InterfaceSelect()->Selected(), k643);
        QCOMPARE(model::BatchInterface().value, k643);
    }
};

QTEST_MAIN(TestInterfaceTie)
#include "tst_interfacetie.moc"
