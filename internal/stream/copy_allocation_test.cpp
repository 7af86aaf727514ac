// The copy's memory must not grow with the stream: one buffer per copy and
// nothing per chunk. Counted by replacing the global allocation functions
// for this test binary; the count is per thread, so other threads don't blur it.
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "stream.hpp"

namespace {
thread_local long allocations = 0;
}

void* operator new(std::size_t size) {
  ++allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace stream {
namespace {

// Delivers `chunks` full buffers, then end of stream, without allocating.
class CountingSource final : public Reader {
 public:
  explicit CountingSource(long chunks) : left_(chunks) {}
  IoResult Read(std::span<std::byte> buffer) override {
    if (left_ == 0) return {0, errors::EndOfStream()};
    --left_;
    buffer[0] = std::byte{1};
    return {static_cast<std::int64_t>(buffer.size()), errors::Error()};
  }

 private:
  long left_;
};

class DiscardingSink final : public Writer {
 public:
  IoResult Write(std::span<const std::byte> data) override {
    return {static_cast<std::int64_t>(data.size()), errors::Error()};
  }
};

long AllocationsToCopy(long chunks) {
  CountingSource source(chunks);
  DiscardingSink sink;
  const long before = allocations;
  IoResult result = CopyBuffer(sink, source);
  const long counted = allocations - before;
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.count, chunks * static_cast<std::int64_t>(kCopyBufferSize));
  return counted;
}

TEST(CopyAllocationTest, OneBufferWhateverTheLength) {
  (void)errors::EndOfStream();  // made on first use; not the copy's allocation
  EXPECT_EQ(AllocationsToCopy(1), 1);
  EXPECT_EQ(AllocationsToCopy(10'000), 1);  // 312 MiB through the same buffer
}

}  // namespace
}  // namespace stream
