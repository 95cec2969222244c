// Feeds arbitrary bytes as the file of the wave let go. Whatever they are, the reading
// names at most one wave of bounded size, and a wave read from a slot reads back the same
// once written again.
#include "model/sentwave.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const model::SentWave wave = model::DecodeSentWave(bytes);
    check(wave.ids.size() <= model::kSentWaveMaxIds, "a wave within the slot's room");
    check(wave.state == model::SentWave::State::Read || wave.ids.isEmpty(), "ids only from a slot read whole");
    if (wave.state == model::SentWave::State::Read) {
        const QByteArray again = model::EncodeSentWaveSlot(wave.sequence, wave.ids);
        QByteArray file(1024, '\0');
        file.replace(model::SentWaveSlotOffset(wave.sequence), 512, again);
        const model::SentWave reread = model::DecodeSentWave(file);
        check(reread.state == model::SentWave::State::Read && reread.ids == wave.ids
                  && reread.sequence == wave.sequence,
              "a slot read back as written");
    }
    return 0;
}
