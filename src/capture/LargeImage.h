#pragma once

#include <QImage>
#include <QSize>

namespace wexo {

// A 32-bit image of the given size whose page tables are filled at once. A whole-screen frame
// spans thousands of pages, and touching each for the first time one by one costs far more than
// writing its pixels (most of all in a virtual machine). Smaller images, and other formats, are
// ordinary images. Null when out of memory.
QImage allocateLargeImage(QSize size, QImage::Format format);

// Fills the page tables of the image's pixels at once, for an image allocated elsewhere. Only
// speeds the first writes up: a kernel that cannot gives the pages on demand.
void fillPages(const QImage& image);

} // namespace wexo
