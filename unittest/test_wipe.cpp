// Secret buffers: what they held is zero before their storage is freed or reused, however
// they end (destroyed, moved from, assigned over).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/wipe.hpp"

namespace otk {
namespace {

bool isZero(unsigned char b) { return b == 0; }

// For each heap block freed through it: whether all its bytes were zero by then.
std::vector<bool> g_freedClean;

template <class T>
struct ObservedAllocator {
  using value_type = T;
  ObservedAllocator() = default;
  template <class U>
  ObservedAllocator(const ObservedAllocator<U>& /*other*/) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(p);
    g_freedClean.push_back(std::all_of(bytes, bytes + n * sizeof(T), isZero));
    std::allocator<T>().deallocate(p, n);
  }
  friend bool operator==(const ObservedAllocator&, const ObservedAllocator&) { return true; }
};

using Observed = BasicSecretBytes<ObservedAllocator<char>>;
using ObservedString = Observed::String;

const std::string kLong(64, 'K');  // kept on the heap
const std::string kShort = "SHORTKEY";  // kept inside the string object itself

// Whether the object representation of `storage` holds `secret` anywhere.
template <class T>
bool holds(const T& storage, const std::string& secret) {
  const auto* begin = reinterpret_cast<const char*>(&storage);
  const std::string_view bytes(begin, sizeof storage);
  return bytes.find(secret) != std::string_view::npos;
}

TEST(SecretBytes, HeapStorageIsZeroWhenFreed) {
  const struct {
    const char* name;
    void (*run)();
    std::vector<bool> want;
  } cases[] = {
      // The observer itself: an ordinary string frees its secret as it is.
      {"plain string", [] { ObservedString s(kLong.c_str()); }, {false}},
      {"destroyed", [] { Observed s(ObservedString(kLong.c_str())); }, {true}},
      {"moved, then both destroyed",
       [] {
         Observed a(ObservedString(kLong.c_str()));
         Observed b(std::move(a));
         EXPECT_EQ(b.view(), kLong);
         EXPECT_TRUE(a.empty());
       },
       {true}},
      {"assigned over",
       [] {
         Observed a(ObservedString(kLong.c_str()));
         Observed b(ObservedString(std::string(80, 'L').c_str()));
         b = std::move(a);
         EXPECT_EQ(b.view(), kLong);
       },
       {true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_freedClean.clear();
    c.run();
    EXPECT_EQ(g_freedClean, c.want);
  }
}

TEST(SecretBytes, GrowingCopyingAndReplacingLeaveNoCopy) {
  const struct {
    const char* name;
    void (*run)();
    std::size_t freed;  // heap blocks freed, every one of them zero by then
  } cases[] = {
      {"grown one byte at a time",
       [] {
         Observed s;
         for (const char c : kLong + kLong) {
           s.push_back(c);
         }
         EXPECT_EQ(s.view(), kLong + kLong);
       },
       2},
      {"grown by appending and reserving",
       [] {
         Observed s(ObservedString(kLong.c_str()));
         s.append(kLong);
         s.reserve(1000);
         s.append(3, 'x');
         EXPECT_EQ(s.view(), kLong + kLong + "xxx");
       },
       3},
      {"resized past its capacity",
       [] {
         Observed s(ObservedString(kLong.c_str()));
         s.resize(200);
         EXPECT_EQ(s.view().substr(0, kLong.size()), kLong);
         EXPECT_EQ(s.size(), 200u);
       },
       2},
      {"a longer value assigned",
       [] {
         Observed s(ObservedString(kLong.c_str()));
         s.assign(std::string(100, 'L'));
         EXPECT_EQ(s.view(), std::string(100, 'L'));
       },
       2},
      {"copied, then both destroyed",
       [] {
         const Observed a(ObservedString(kLong.c_str()));
         Observed b(a);
         EXPECT_EQ(b, a);
         Observed c;
         c = b;
         EXPECT_EQ(c.view(), kLong);
       },
       3},
      {"emptied and its last byte dropped",
       [] {
         Observed s(ObservedString(kLong.c_str()));
         s.pop_back();
         EXPECT_EQ(s.view(), kLong.substr(1));
         s.clear();
         EXPECT_TRUE(s.empty());
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_freedClean.clear();
    c.run();
    EXPECT_EQ(g_freedClean, std::vector<bool>(c.freed, true));
  }
}

TEST(SecretBytes, DroppedBytesAreZeroInPlace) {
  // Bytes removed from the end or cleared are zero where they stood, before any storage goes.
  SecretBytes s(kLong);
  const char* const at = s.data();
  s.pop_back();
  EXPECT_EQ(at[kLong.size() - 1], '\0');
  s.clear();
  EXPECT_TRUE(std::all_of(at, at + kLong.size(), [](char c) { return c == '\0'; }));
}

TEST(SecretBytes, ShortSecretsLeaveNoCopy) {
  // Held inside the object: nothing of it stays in the object's storage after it ends.
  alignas(SecretBytes) unsigned char storage[sizeof(SecretBytes)];
  auto* secret = new (storage) SecretBytes(std::string(kShort));
  EXPECT_EQ(secret->view(), kShort);
  EXPECT_TRUE(holds(storage, kShort));
  secret->~SecretBytes();
  EXPECT_FALSE(holds(storage, kShort));

  // The string handed over keeps nothing either, nor does one moved from.
  std::string given = kShort;
  SecretBytes taken(std::move(given));
  EXPECT_FALSE(holds(given, kShort));
  SecretBytes moved(std::move(taken));
  EXPECT_FALSE(holds(taken, kShort));
  EXPECT_EQ(moved.view(), kShort);
}

TEST(Wiped, ValueIsZeroWhenTheScopeEnds) {
  using Digest = std::array<std::uint8_t, 20>;
  alignas(Wiped<Digest>) unsigned char storage[sizeof(Wiped<Digest>)];
  auto* digest = new (storage) Wiped<Digest>();
  (*digest)->fill(0xA5);
  EXPECT_TRUE(std::all_of(storage, storage + sizeof storage,
                          [](unsigned char b) { return b == 0xA5; }));
  digest->~Wiped<Digest>();
  EXPECT_TRUE(std::all_of(storage, storage + sizeof storage, isZero));
}

}  // namespace
}  // namespace otk
