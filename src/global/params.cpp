#include "global/params.h"

#include "global/screen.h"

namespace global {
namespace {

// get(screen) of the current screen, or fallback while there is none.
template <typename T, typename Get>
T read(Get get, T fallback)
{
    const auto screen = CurrentScreen();
    return screen ? get(*screen) : fallback;
}

}  // namespace

qint64 RecordTotal() { return read([](const Screen& s) { return s.recordTotal(); }, qint64(0)); }

qint64 PageSize() { return read([](const Screen& s) { return s.pageSize(); }, Screen::kStartPageSize); }

}  // namespace global
