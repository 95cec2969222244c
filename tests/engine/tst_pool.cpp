// The bounded pool of a run: tokens bound the workers in flight, Wait ends a wave.
#include "utils/chanwt.h"

#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

class TestPool : public QObject {
    Q_OBJECT
private slots:
    void capacity_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("capacity");
        QTest::newRow("five") << 5 << 5;
        QTest::newRow("negative") << -3 << 1;
        QTest::newRow("zero") << 0 << 1;
    }
    void capacity()
    {
        QFETCH(int, size);
        QFETCH(int, capacity);
        auto pool = utils::NewPool(size);
        QCOMPARE(pool->Capacity(), capacity);
        QCOMPARE(pool->Outstanding(), 0);
        pool->Wait();  // nothing outstanding: returns at once
    }

    void addBlocksWhileFullAndWaitEndsAtZero()
    {
        auto pool = utils::NewPool(2);
        pool->Add(1);
        pool->Add(1);
        std::atomic<bool> adding{false}, thirdIn{false};
        std::thread adder([&] {
            adding = true;
            pool->Add(1);
            thirdIn = true;
        });
        // Once the thread is in Add, a short settle: an Add that did not block would be
        // through by then.
        QTRY_VERIFY(adding.load());
        QTest::qWait(20);
        QVERIFY(!thirdIn.load());  // the queue is full
        pool->Done();
        QTRY_VERIFY(thirdIn.load());
        QCOMPARE(pool->Outstanding(), 2);
        adder.join();

        std::atomic<bool> waiting{false}, waited{false};
        std::thread waiter([&] {
            waiting = true;
            pool->Wait();
            waited = true;
        });
        pool->Done();
        QTRY_VERIFY(waiting.load());
        QTest::qWait(20);
        QVERIFY(!waited.load());  // one worker still outstanding
        pool->Done();
        QTRY_VERIFY(waited.load());
        waiter.join();
    }

    void manyWorkersNeverExceedCapacity()
    {
        auto pool = utils::NewPool(4);
        std::atomic<int> inFlight{0}, peak{0};
        std::vector<std::thread> workers;
        for (int i = 0; i < 40; ++i) {
            pool->Add(1);
            workers.emplace_back([&] {
                const int now = ++inFlight;
                int seen = peak.load();
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                --inFlight;
                pool->Done();
            });
        }
        pool->Wait();
        for (auto& t : workers)
            t.join();
        QVERIFY(peak.load() <= 4);
        QCOMPARE(pool->Outstanding(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPool)
#include "tst_pool.moc"
