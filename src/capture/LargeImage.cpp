#include "LargeImage.h"

#include <sys/mman.h>

#include <cstdint>

namespace wexo {

namespace {

constexpr size_t hugePage = size_t(2) << 20;

struct Mapping {
    void* start;
    size_t length;
};

} // namespace

QImage allocateLargeImage(QSize size, QImage::Format format) {
    const qsizetype bytesPerLine = qsizetype(size.width()) * 4;
    const size_t bytes = size_t(bytesPerLine) * size_t(qMax(size.height(), 0));
    if (QImage::toPixelFormat(format).bitsPerPixel() != 32 || bytes < hugePage)
        return QImage(size, format);
    // One huge page more than needed, so the pixels can start on a huge page boundary.
    const size_t hugePages = (bytes + hugePage - 1) / hugePage * hugePage;
    const size_t length = hugePages + hugePage;
    void* start = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED)
        return QImage(size, format);
    auto* pixels =
        reinterpret_cast<uchar*>((reinterpret_cast<uintptr_t>(start) + hugePage - 1) & ~(hugePage - 1));
    // Both only speed the first writes up: a kernel without them gives ordinary pages on demand.
    madvise(pixels, hugePages, MADV_HUGEPAGE);
    madvise(pixels, bytes, MADV_POPULATE_WRITE);
    auto* mapping = new Mapping{start, length};
    QImage image(
        pixels, size.width(), size.height(), bytesPerLine, format,
        [](void* info) {
            auto* mapping = static_cast<Mapping*>(info);
            munmap(mapping->start, mapping->length);
            delete mapping;
        },
        mapping);
    if (image.isNull()) {
        munmap(start, length);
        delete mapping;
    }
    return image;
}

} // namespace wexo
