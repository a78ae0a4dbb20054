// Memory for a reader that keeps many megabytes of a file at hand and touches them out of
// order: mapped in whole 2 MiB steps and offered to the kernel for huge pages, so that the
// copies into it and the reads from it are not spent walking page tables. Not cleared.
#pragma once

#include <cstddef>

namespace brivo {

class LargeBuffer {
 public:
  LargeBuffer() = default;
  // At least `size` bytes (none for 0); an allocation the system refuses throws
  // std::bad_alloc, as new does.
  explicit LargeBuffer(size_t size);
  ~LargeBuffer();
  LargeBuffer(LargeBuffer&& other) noexcept;
  LargeBuffer& operator=(LargeBuffer&& other) noexcept;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace brivo
