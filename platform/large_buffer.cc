#include "platform/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace brivo {
namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}  // namespace

LargeBuffer::LargeBuffer(size_t size) {
  if (size == 0) return;
  const size_t mapped = (size + kHugePage - 1) / kHugePage * kHugePage;
  // Mapped one huge page longer, then cut to a start on a huge page's boundary.
  void* p = ::mmap(nullptr, mapped + kHugePage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  char* const base = static_cast<char*>(p);
  const size_t skip = (kHugePage - reinterpret_cast<uintptr_t>(base) % kHugePage) % kHugePage;
  if (skip > 0) ::munmap(base, skip);
  if (kHugePage - skip > 0) ::munmap(base + skip + mapped, kHugePage - skip);
  data_ = base + skip;
  size_ = mapped;
  // Advice only: without transparent huge pages the memory is the same, in small pages.
  (void)::madvise(data_, size_, MADV_HUGEPAGE);
}

LargeBuffer::~LargeBuffer() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  if (this != &other) {
    LargeBuffer gone(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

}  // namespace brivo
