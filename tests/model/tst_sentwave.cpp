// The file of the wave let go: what its bytes say after any write, torn or whole, and the
// open file writing its two slots in turn.
#include "model/sentwave.h"
#include "support/workdir.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

using State = model::SentWave::State;

// A file of two slots: the given sequence numbers (0: that slot left empty), each naming
// a wave of its own.
QByteArray twoSlots(quint64 first, quint64 second)
{
    QByteArray file(1024, '\0');
    for (quint64 sequence : {first, second})
        if (sequence > 0)
            file.replace(model::SentWaveSlotOffset(sequence), 512,
                         model::EncodeSentWaveSlot(sequence, {qint64(sequence) * 10, qint64(sequence) * 10 + 1}));
    return file;
}

QByteArray flipped(QByteArray bytes, qsizetype at)
{
    bytes[at] = char(bytes.at(at) ^ 0x40);
    return bytes;
}

}  // namespace

Q_DECLARE_METATYPE(model::SentWave::State)

class TestSentWave : public QObject {
    Q_OBJECT

private slots:
    void decode_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<State>("state");
        QTest::addColumn<QList<qint64>>("ids");
        const QList<qint64> none;
        QTest::newRow("nothing written") << QByteArray() << State::None << none;
        QTest::newRow("zeros only") << QByteArray(1024, '\0') << State::None << none;
        QTest::newRow("the first wave") << twoSlots(1, 0).left(512) << State::Read << QList<qint64>{10, 11};
        QTest::newRow("the later slot wins") << twoSlots(3, 2) << State::Read << QList<qint64>{30, 31};
        QTest::newRow("whichever place it has") << twoSlots(4, 5) << State::Read << QList<qint64>{50, 51};
        // A power cut tore the newer write: the wave before it is still there.
        QTest::newRow("newer slot torn") << flipped(twoSlots(3, 4), model::SentWaveSlotOffset(4) + 30) << State::Read
                                         << QList<qint64>{30, 31};
        QTest::newRow("newer slot cut short") << twoSlots(1, 2).left(700) << State::Read << QList<qint64>{10, 11};
        QTest::newRow("the only slot torn") << flipped(twoSlots(1, 0), 20) << State::Damaged << none;
        QTest::newRow("the only slot cut short") << twoSlots(1, 0).left(300) << State::Damaged << none;
        QTest::newRow("its check sum torn") << flipped(twoSlots(1, 0), 508) << State::Damaged << none;
        QTest::newRow("another file") << QByteArray("PK\3\4 not ours", 14) << State::Damaged << none;
    }
    void decode()
    {
        QFETCH(QByteArray, content);
        QFETCH(State, state);
        QFETCH(QList<qint64>, ids);
        const model::SentWave wave = model::DecodeSentWave(content);
        QCOMPARE(wave.state, state);
        QCOMPARE(wave.ids, ids);
    }

    // The open file writes its slots in turn and reads what it finds; a run of the next
    // process goes on from the last wave, even when the newest write was torn.
    void writesInTurn()
    {
        testsupport::WorkDir dir;
        QCOMPARE(model::ReadSentWave().value.state, State::None);
        {
            auto file = model::SentWaveFile::Open();
            QVERIFY2(file.ok(), qPrintable(file.error));
            QVERIFY(file.value->last().isEmpty());
            for (const QList<qint64>& wave : {QList<qint64>{1, 2}, QList<qint64>{3, 4}, QList<qint64>{5}})
                QVERIFY(file.value->letGo(wave).ok());
            QCOMPARE(file.value->last(), QList<qint64>{5});
            QList<qint64> tooMany;
            for (qint64 i = 0; i <= model::kSentWaveMaxIds; ++i)
                tooMany << i;
            QVERIFY(!file.value->letGo(tooMany).ok());
            QCOMPARE(file.value->last(), QList<qint64>{5});
        }
        QCOMPARE(QFileInfo(dir.file("upload.db.sent")).size(), qint64(1024));
        const auto read = model::ReadSentWave();
        QVERIFY2(read.ok(), qPrintable(read.error));
        QCOMPARE(read.value.ids, QList<qint64>{5});
        QCOMPARE(read.value.sequence, quint64(3));

        // The third write torn: the second is what the file says, and the next write goes
        // where the torn one was.
        QFile raw(dir.file("upload.db.sent"));
        QVERIFY(raw.open(QIODevice::ReadWrite));
        QVERIFY(raw.seek(model::SentWaveSlotOffset(3) + 100));
        QVERIFY(raw.write("torn") == 4);
        raw.close();
        QCOMPARE(model::ReadSentWave().value.ids, (QList<qint64>{3, 4}));
        auto again = model::SentWaveFile::Open();
        QVERIFY2(again.ok(), qPrintable(again.error));
        QCOMPARE(again.value->last(), (QList<qint64>{3, 4}));
        QVERIFY(again.value->letGo({7, 8, 9}).ok());
        QCOMPARE(model::ReadSentWave().value.ids, (QList<qint64>{7, 8, 9}));
        QCOMPARE(model::ReadSentWave().value.sequence, quint64(3));
    }

    // A symbolic link in the file's place (to a file or to nothing) is not written through:
    // the run cannot open the file, so it sends nothing, and the link and its target stay
    // as they were.
    void linkIsNotFollowed_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("to a file") << true;
        QTest::newRow("to nothing") << false;
    }
    void linkIsNotFollowed()
    {
#ifdef Q_OS_WIN
        QSKIP("symbolic links need a privilege on Windows that an operator's account does not have");
#endif
        QFETCH(bool, targetExists);
        testsupport::WorkDir dir;
        const QString target = dir.file(QStringLiteral("elsewhere"));
        if (targetExists) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write("theirs"), qint64(6));
        }
        QVERIFY(QFile::link(target, dir.file(QStringLiteral("upload.db.sent"))));
        const auto opened = model::SentWaveFile::Open();
        QVERIFY(!opened.ok());
        QVERIFY(!opened.error.isEmpty());
        QVERIFY(QFileInfo(dir.file(QStringLiteral("upload.db.sent"))).isSymLink());
        QCOMPARE(QFileInfo::exists(target), targetExists);
        if (targetExists) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("theirs"));
        }
    }
};

QTEST_GUILESS_MAIN(TestSentWave)
#include "tst_sentwave.moc"
