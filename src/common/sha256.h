// SHA-256 of byte streams (FIPS 180-4), for recognising files whose bytes have not
// changed since they were loaded or written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace convrt {

// An incremental SHA-256: update() with the bytes in any number of pieces, then hex() once.
class Sha256 {
 public:
  Sha256();
  // Adds `bytes` to the message. Any length, including none.
  void update(std::string_view bytes);
  // The digest of everything added, as 64 lower-case hex digits. Ends the message: call it once;
  // the object must not be updated afterwards.
  std::string hex();

 private:
  void block(const unsigned char* p);

  std::array<uint32_t, 8> h_;
  std::array<unsigned char, 64> buf_{};
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes added so far
};

// The SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace convrt
