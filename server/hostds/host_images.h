// Conversion of the hierarchical database's control-block images from their big-endian host
// form into native form, in place: database descriptions (DBD) and application control
// blocks (ACB). Every field the conversion touches is checked to lie inside the image first.
#ifndef ZUK_SERVER_HOST_IMAGES_H
#define ZUK_SERVER_HOST_IMAGES_H

#include <cstdint>

namespace zuk::server {

// 0 when converted; otherwise the offset of the first field that does not fit the image
// (and the image is partly converted: the caller frees it).
struct ImageResult {
  bool ok;
  uint64_t offset;
};

ImageResult ConvertDbdImage(uint8_t* image, uint64_t textLength);
ImageResult ConvertAcbImage(uint8_t* image, uint64_t length);

}  // namespace zuk::server

#endif
