// The batch's interface in ./upload.db: recorded by the import that brings the first
// records, kept by later imports under the same interface, refused (nothing inserted) for
// another one, left unrecorded for records of an older database, and ended by clearing.
#include "model/batchinterface.h"
#include "model/database.h"
#include "modelsupport.h"

#include <QTest>

namespace {

const QString k641 = QStringLiteral("[641]身份证实名认证(Tovra)");
const QString k643 = QStringLiteral("[643]银行卡姓名二要素核验(Tovra)");

qint64 recordCount()
{
    return model::CompletedCount().value + model::UnCompletedCount().value;
}

}  // namespace

class TestBatchInterface : public QObject {
    Q_OBJECT
    std::unique_ptr<modeltest::StoreDir> m_dir;

private slots:
    void init() { m_dir = std::make_unique<modeltest::StoreDir>(); }
    void cleanup() { m_dir.reset(); }

    void importTies_data()
    {
        QTest::addColumn<QString>("before");   // the batch's interface before the import
        QTest::addColumn<int>("records");      // records already there
        QTest::addColumn<QString>("importUnder");
        QTest::addColumn<bool>("inserted");
        QTest::addColumn<QString>("after");
        QTest::newRow("first records tie the batch") << QString() << 0 << k641 << true << k641;
        QTest::newRow("more under the same interface") << k641 << 2 << k641 << true << k641;
        QTest::newRow("another interface refused") << k641 << 2 << k643 << false << k641;
        QTest::newRow("older records stay unrecorded") << QString() << 2 << k641 << true << QString();
        QTest::newRow("no interface given") << QString() << 0 << QString() << true << QString();
    }
    void importTies()
    {
        QFETCH(QString, before);
        QFETCH(int, records);
        QFETCH(QString, importUnder);
        QFETCH(bool, inserted);
        QFETCH(QString, after);
        if (records > 0)
            QVERIFY(model::BatchInsert(modeltest::NamesSheet(records)).ok());
        if (!before.isEmpty())
            QCOMPARE(model::TieBatch(before).error, QString());

        const utils::Result<qint64> r = model::BatchInsert(modeltest::NamesSheet(3), {}, importUnder);
        QCOMPARE(r.ok(), inserted);
        QCOMPARE(recordCount(), qint64(records + (inserted ? 3 : 0)));
        if (!inserted) {
            QVERIFY2(r.error.contains(before) && r.error.contains(importUnder), qPrintable(r.error));
        }
        QCOMPARE(model::BatchInterface().value, after);
        // The runner's check follows the recorded interface.
        QCOMPARE(model::CheckBatchInterface(k643).ok(), after != k641);
    }

    void clearEndsTheTie()
    {
        QVERIFY(model::BatchInsert(modeltest::NamesSheet(2), {}, k641).ok());
        QCOMPARE(model::CheckBatchInterface(k643).error, model::OtherInterfaceText(k641, k643));
        QVERIFY(model::ClearDatabase().ok());
        QCOMPARE(model::BatchInterface().value, QString());
        QCOMPARE(model::CheckBatchInterface(k643).error, QString());
        QVERIFY(model::BatchInsert(modeltest::NamesSheet(2), {}, k643).ok());
        QCOMPARE(model::BatchInterface().value, k643);
    }

    // The fields an older batch was imported with, to propose its interface.
    void filledFields()
    {
        utils::Sheet sheet;
        sheet.rows = {{QStringLiteral("姓名"), QStringLiteral("银行卡号")}, {QStringLiteral("张三"), QStringLiteral("6222020200112233")}};
        sheet.columnCount = 2;
        QVERIFY(model::BatchInsert(sheet).ok());
        QCOMPARE(model::FilledFields().value, (QList<model::FieldId>{model::FieldId::Realname, model::FieldId::Bankcard}));
    }
};

QTEST_GUILESS_MAIN(TestBatchInterface)
#include "tst_batchinterface.moc"
