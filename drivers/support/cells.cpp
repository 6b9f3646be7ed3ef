/*
 * Takes, shares and frees the zeroed buffers of an open display. hand_out copies the pointers, not
 * the contents, so the record and Cells refer to the same memory. Cells does the freeing, and
 * release_display then clears the record's pointers so that they do not dangle.
 */
#include "cells.h"

#include "support.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace support {
namespace {

void *zeroed(std::size_t count)
{
    // calloc of 0 may give null; a buffer of one byte stands for it.
    void *p = std::calloc(count ? count : 1, 1);
    // ENOMEM covers an errno of 0, which would give a message reporting no error.
    if (!p) seterror("%s", std::strerror(errno ? errno : ENOMEM));
    return p;
}

}  // namespace

bool Bytes::allocate(std::size_t count)
{
    // Frees a buffer still held, which would otherwise leak when data is overwritten.
    release();
    data = static_cast<std::uint8_t *>(zeroed(count));
    if (!data) return false;
    size = count;
    return true;
}

void Bytes::release()
{
    std::free(data);
    data = nullptr;
    size = 0;
}

bool Cells::allocate(std::size_t cells)
{
    release();
    dots = static_cast<unsigned char *>(zeroed(cells));
    if (!dots) return false;
    text = static_cast<char *>(zeroed(cells));
    if (!text) return false;
    count = cells;
    return true;
}

void Cells::hand_out(display_info *info, int width, int height) const
{
    info->dots = dots;
    info->text = text;
    info->width = width;
    info->height = height;
}

void Cells::release()
{
    std::free(dots);
    std::free(text);
    dots = nullptr;
    text = nullptr;
    count = 0;
}

void release_display(display_info *info, Cells &cells, WidthAfterClose width)
{
    cells.release();
    // The buffers are already freed here, even without a record.
    if (!info) return;
    info->dots = nullptr;
    info->text = nullptr;
    if (width == WidthAfterClose::Cleared) info->width = -1;
}

}  // namespace support
