#include "LargeImage.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace wexo {

namespace {

// Below this an image's pages are few enough to be touched as they come.
constexpr size_t largeBytes = size_t(2) << 20;

struct Mapping {
    void* start;
    size_t length;
};

} // namespace

QImage allocateLargeImage(QSize size, QImage::Format format) {
    const qsizetype bytesPerLine = qsizetype(size.width()) * 4;
    const size_t bytes = size_t(bytesPerLine) * size_t(qMax(size.height(), 0));
    if (QImage::toPixelFormat(format).bitsPerPixel() != 32 || bytes < largeBytes)
        return QImage(size, format);
    // Huge pages are not asked for: where the kernel has to compact memory for them, it does so
    // right here, which at times took ten times longer than filling ordinary pages.
    void* start = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED)
        return QImage(size, format);
    auto* mapping = new Mapping{start, bytes};
    QImage image(
        static_cast<uchar*>(start), size.width(), size.height(), bytesPerLine, format,
        [](void* info) {
            auto* mapping = static_cast<Mapping*>(info);
            munmap(mapping->start, mapping->length);
            delete mapping;
        },
        mapping);
    if (image.isNull()) {
        munmap(start, bytes);
        delete mapping;
    }
    fillPages(image);
    return image;
}

void fillPages(const QImage& image) {
    if (image.isNull())
        return;
    const auto pageSize = uintptr_t(sysconf(_SC_PAGESIZE));
    const auto bits = reinterpret_cast<uintptr_t>(image.constBits());
    const uintptr_t start = bits & ~(pageSize - 1);
    madvise(reinterpret_cast<void*>(start), bits + uintptr_t(image.sizeInBytes()) - start,
            MADV_POPULATE_WRITE);
}

} // namespace wexo
