// FUnknown, the root of every VST3 interface; FUID, the 16-byte interface and class ID; and the
// reference-holding pointers IPtr and FUnknownPtr.
//
// An ID is written as four 32-bit words. On Linux and macOS its 16 bytes are the four words stored
// most significant byte first; on Windows the first eight bytes follow the COM GUID layout. IDs are
// compared as 16 raw bytes, never as words in memory.
#pragma once

#include <cstring>

#include "vst3/pluginterfaces/base_types.h"

namespace quarn {

// How the four words of an ID become 16 bytes.
enum class UidLayout {
  bigEndianWords,  // Linux and macOS
  com,             // Windows: l1 little-endian, l2 as two little-endian halves, l3 and l4 big-endian
};

inline constexpr UidLayout kNativeUidLayout = COM_COMPATIBLE ? UidLayout::com : UidLayout::bigEndianWords;

// Which byte of its word (0 = most significant) goes to position `index` of the 16 bytes.
constexpr int uidByteRank(int index, UidLayout layout) {
  const int rank = index % 4;
  if (layout == UidLayout::com && index < 4) {
    return 3 - rank;
  }
  if (layout == UidLayout::com && index < 8) {
    return rank ^ 1;
  }
  return rank;
}

// Byte `index` (0..15) of the ID made of the four words.
constexpr Steinberg::int8 uidByte(Steinberg::uint32 l1, Steinberg::uint32 l2, Steinberg::uint32 l3,
                                  Steinberg::uint32 l4, int index, UidLayout layout = kNativeUidLayout) {
  const Steinberg::uint32 word = index < 4 ? l1 : index < 8 ? l2 : index < 12 ? l3 : l4;
  const int shift = 8 * (3 - uidByteRank(index, layout));
  return static_cast<Steinberg::int8>(static_cast<Steinberg::uint8>((word >> shift) & 0xFFu));
}

// Word `word` (0..3) read back from 16 ID bytes.
constexpr Steinberg::uint32 uidWord(const char* bytes, int word, UidLayout layout = kNativeUidLayout) {
  Steinberg::uint32 value = 0;
  for (int index = word * 4; index < word * 4 + 4; ++index) {
    const int shift = 8 * (3 - uidByteRank(index, layout));
    value |= static_cast<Steinberg::uint32>(static_cast<Steinberg::uint8>(bytes[index])) << shift;
  }
  return value;
}

}  // namespace quarn

// A braced list of the 16 bytes of an ID in the platform's layout, for TUID initialisers.
#define INLINE_UID(l1, l2, l3, l4)                                                  \
  {                                                                                 \
    ::quarn::uidByte(l1, l2, l3, l4, 0), ::quarn::uidByte(l1, l2, l3, l4, 1),       \
        ::quarn::uidByte(l1, l2, l3, l4, 2), ::quarn::uidByte(l1, l2, l3, l4, 3),   \
        ::quarn::uidByte(l1, l2, l3, l4, 4), ::quarn::uidByte(l1, l2, l3, l4, 5),   \
        ::quarn::uidByte(l1, l2, l3, l4, 6), ::quarn::uidByte(l1, l2, l3, l4, 7),   \
        ::quarn::uidByte(l1, l2, l3, l4, 8), ::quarn::uidByte(l1, l2, l3, l4, 9),   \
        ::quarn::uidByte(l1, l2, l3, l4, 10), ::quarn::uidByte(l1, l2, l3, l4, 11), \
        ::quarn::uidByte(l1, l2, l3, l4, 12), ::quarn::uidByte(l1, l2, l3, l4, 13), \
        ::quarn::uidByte(l1, l2, l3, l4, 14), ::quarn::uidByte(l1, l2, l3, l4, 15)  \
  }

// Defines `ClassName##_iid` (the 16 bytes) and the static `ClassName::iid` that the interface class
// declares. Place it right after the class, in the class's namespace.
#define DECLARE_CLASS_IID(ClassName, l1, l2, l3, l4)                               \
  inline constexpr ::Steinberg::TUID ClassName##_iid = INLINE_UID(l1, l2, l3, l4); \
  inline constinit const ::Steinberg::FUID ClassName::iid{ClassName##_iid};

// The IDs are inline definitions already; kept so that code written for out-of-line IDs builds.
#define DEF_CLASS_IID(ClassName)

namespace Steinberg {

// A 16-byte ID with its string forms. The default ID is all zero ("invalid").
class FUID {
 public:
  using String = char8[33];

  constexpr FUID() : data{} {}
  constexpr FUID(uint32 l1, uint32 l2, uint32 l3, uint32 l4) : data{} { from4Int(l1, l2, l3, l4); }
  // Copies 16 bytes; null gives the invalid ID.
  constexpr explicit FUID(const TUID uid) : data{} {
    if (uid != nullptr) {
      for (int i = 0; i < 16; ++i) {
        data[i] = uid[i];
      }
    }
  }

  // Fills the ID with random bytes.
  bool generate();

  constexpr bool isValid() const {
    for (char byte : data) {
      if (byte != 0) {
        return true;
      }
    }
    return false;
  }

  constexpr bool operator==(const FUID& other) const {
    for (int i = 0; i < 16; ++i) {
      if (data[i] != other.data[i]) {
        return false;
      }
    }
    return true;
  }
  bool operator<(const FUID& other) const { return std::memcmp(data, other.data, 16) < 0; }

  constexpr uint32 getLong1() const { return quarn::uidWord(data, 0); }
  constexpr uint32 getLong2() const { return quarn::uidWord(data, 1); }
  constexpr uint32 getLong3() const { return quarn::uidWord(data, 2); }
  constexpr uint32 getLong4() const { return quarn::uidWord(data, 3); }

  constexpr void from4Int(uint32 l1, uint32 l2, uint32 l3, uint32 l4) {
    for (int i = 0; i < 16; ++i) {
      data[i] = quarn::uidByte(l1, l2, l3, l4, i);
    }
  }
  void to4Int(uint32& d1, uint32& d2, uint32& d3, uint32& d4) const {
    d1 = getLong1();
    d2 = getLong2();
    d3 = getLong3();
    d4 = getLong4();
  }

  // 32 upper-case hex digits, the four words in order (the same text on every platform), plus NUL
  // into a buffer of at least 33 bytes. Null is ignored.
  void toString(char8* string) const;
  // Accepts exactly 32 hex digits; anything else returns false and leaves the ID unchanged.
  bool fromString(const char8* string);
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" plus NUL into a buffer of at least 39 bytes.
  void toRegistryString(char8* string) const;
  bool fromRegistryString(const char8* string);

  void toTUID(TUID result) const {
    if (result != nullptr) {
      std::memcpy(result, data, 16);
    }
  }
  constexpr const TUID& toTUID() const { return data; }
  constexpr operator const TUID&() const { return data; }
  static FUID fromTUID(const TUID uid) { return FUID(uid); }

 protected:
  TUID data;
};

namespace FUnknownPrivate {
// Byte comparison of two 16-byte IDs.
inline bool iidEqual(const void* iid1, const void* iid2) {
  return std::memcmp(iid1, iid2, 16) == 0;
}
}  // namespace FUnknownPrivate

// The root interface: interface lookup by ID and reference counting. A new object holds one reference.
class FUnknown {
 public:
  // Stores the interface in *obj and adds a reference (kResultOk), or stores null (kNoInterface).
  virtual tresult PLUGIN_API queryInterface(const TUID _iid, void** obj) = 0;
  virtual uint32 PLUGIN_API addRef() = 0;
  virtual uint32 PLUGIN_API release() = 0;

  static const FUID iid;

 protected:
  ~FUnknown() = default;
};
DECLARE_CLASS_IID(FUnknown, 0x00000000, 0x00000000, 0xC0000000, 0x00000046)

// Holds one reference to an interface and releases it when it goes.
template <class I>
class IPtr {
 public:
  IPtr() = default;
  // Adds a reference unless `addRef` is false (the pointer's reference is then taken over).
  IPtr(I* pointer, bool addRef = true) : ptr(pointer) {
    if (ptr != nullptr && addRef) {
      ptr->addRef();
    }
  }
  IPtr(const IPtr& other) : ptr(other.ptr) {
    if (ptr != nullptr) {
      ptr->addRef();
    }
  }
  template <class T>
  IPtr(const IPtr<T>& other) : ptr(other.get()) {
    if (ptr != nullptr) {
      ptr->addRef();
    }
  }
  IPtr(IPtr&& other) noexcept : ptr(other.take()) {}
  ~IPtr() {
    if (ptr != nullptr) {
      ptr->release();
    }
  }

  I* operator=(I* pointer) {
    reset(pointer);
    return ptr;
  }
  IPtr& operator=(const IPtr& other) {
    reset(other.ptr);
    return *this;
  }
  IPtr& operator=(IPtr&& other) noexcept {
    if (this != &other) {
      I* old = ptr;
      ptr = other.take();
      if (old != nullptr) {
        old->release();
      }
    }
    return *this;
  }

  operator I*() const { return ptr; }
  I* operator->() const { return ptr; }
  I* get() const { return ptr; }

  // Holds `pointer` (adding a reference) and releases the previous one.
  void reset(I* pointer = nullptr) {
    if (pointer != nullptr) {
      pointer->addRef();
    }
    I* old = ptr;
    ptr = pointer;
    if (old != nullptr) {
      old->release();
    }
  }
  // Hands the held reference to the caller.
  I* take() {
    I* pointer = ptr;
    ptr = nullptr;
    return pointer;
  }

  template <class T>
  static IPtr<T> adopt(T* pointer) {
    return IPtr<T>(pointer, false);
  }

 protected:
  I* ptr = nullptr;
};

// Takes over the caller's reference (for objects returned with one reference, such as new ones).
template <class I>
IPtr<I> owned(I* pointer) {
  return IPtr<I>(pointer, false);
}

// Adds a reference of its own.
template <class I>
IPtr<I> shared(I* pointer) {
  return IPtr<I>(pointer, true);
}

// Queries an object for interface I; null when the object is null or does not answer I.
template <class I>
class FUnknownPtr : public IPtr<I> {
 public:
  FUnknownPtr() = default;
  FUnknownPtr(FUnknown* unknown) { query(unknown); }
  FUnknownPtr(const FUnknownPtr& other) : IPtr<I>(other) {}
  FUnknownPtr& operator=(const FUnknownPtr& other) {
    IPtr<I>::operator=(other);
    return *this;
  }
  I* operator=(FUnknown* unknown) {
    I* old = this->ptr;
    this->ptr = nullptr;
    query(unknown);
    if (old != nullptr) {
      old->release();
    }
    return this->ptr;
  }
  I* getInterface() const { return this->ptr; }

 private:
  void query(FUnknown* unknown) {
    void* obj = nullptr;
    if (unknown != nullptr && unknown->queryInterface(I::iid, &obj) == kResultOk) {
      this->ptr = static_cast<I*>(obj);
    }
  }
};

}  // namespace Steinberg
