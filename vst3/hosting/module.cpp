/*
 * Loads a plug-in library from a bundle folder or a plain file and lists the classes its factory
 * offers. Module::load resolves the path, checks the ELF segments against the file length, opens
 * the library, runs ModuleEntry and fetches the factory, undoing the earlier steps when a later
 * one fails. readClasses then copies the factory's records into plain strings. The destructor
 * releases in reverse: factory references first, then ModuleExit, then dlclose, because the
 * factory's code lives in the library.
 */
#include "vst3/hosting/module.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "vst3/pluginterfaces/module_entry.h"
#include "vst3/sdk/ustring.h"

namespace quarn::hosting {

using namespace Steinberg;

namespace {

constexpr const char* kBundleSuffix = ".vst3";

bool isRegularFile(const std::string& path) {
  // stat follows symbolic links, so a link to a library counts as a regular file.
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool isDirectory(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Text of a fixed 8-bit field (which may lack its terminator).
template <std::size_t size>
std::string fieldText(const char8 (&field)[size]) {
  std::size_t length = 0;
  // The length test comes first, so a field filled to its last character is not read past its end.
  while (length < size && field[length] != 0) {
    ++length;
  }
  return std::string(field, length);
}

template <std::size_t size>
std::string fieldText(const char16 (&field)[size]) {
  return utf16ToUtf8(field, static_cast<int32>(size));
}

// Splits at each bar and drops empty parts: "Fx||Delay" and "Fx|Delay|" both give "Fx" and
// "Delay". Empty text gives no tokens.
std::vector<std::string> splitCategories(const std::string& text) {
  std::vector<std::string> tokens;
  std::size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    const std::size_t bar = text.find('|', start);
    const std::size_t end = bar == std::string::npos ? text.size() : bar;
    if (end > start) {
      tokens.push_back(text.substr(start, end - start));
    }
    if (bar == std::string::npos) {
      break;
    }
    start = bar + 1;
  }
  return tokens;
}

// Reads `size` bytes at `offset` of `fd`; false when the file ends before.
bool readAt(int fd, std::uint64_t offset, void* out, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  std::size_t done = 0;
  while (done < size) {
    // pread may return fewer bytes than asked for, so the loop continues from what has arrived. It
    // leaves the descriptor's own position alone.
    const ssize_t got = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // Zero means the end of the file, which counts as failure here because the caller needs the
    // full size.
    if (got <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// The end of the furthest loadable segment (p_offset + p_filesz of the PT_LOAD entries), for
// the ELF class whose header and program header types are given. False with a reason when the
// headers themselves lie beyond the file.
template <class Header, class ProgramHeader>
bool loadableEnd(int fd, std::uint64_t fileSize, std::uint64_t& end, std::string& reason) {
  Header header{};
  if (!readAt(fd, 0, &header, sizeof header)) {
    reason = "the ELF header is cut short";
    return false;
  }
  // The loop below steps by sizeof entry, so another entry size would make it read from the wrong
  // places. A file without program headers skips the test and ends at 0.
  if (header.e_phnum > 0 && header.e_phentsize != sizeof(ProgramHeader)) {
    reason = "its program headers have an unknown size";
    return false;
  }
  end = 0;
  for (unsigned index = 0; index < header.e_phnum; ++index) {
    ProgramHeader entry{};
    // Computed in 64 bits so that the 32-bit ELF fields cannot wrap.
    const std::uint64_t at = std::uint64_t{header.e_phoff} + std::uint64_t{index} * sizeof entry;
    if (at > fileSize || !readAt(fd, at, &entry, sizeof entry)) {
      reason = "its program headers are cut short";
      return false;
    }
    if (entry.p_type != PT_LOAD) {
      continue;
    }
    const std::uint64_t offset = entry.p_offset;
    const std::uint64_t length = entry.p_filesz;
    // A sum that would wrap could look small and pass; clamping it to the maximum makes it exceed
    // the file size instead.
    end = std::max(end, length > UINT64_MAX - offset ? UINT64_MAX : offset + length);
  }
  return true;
}

// A library shorter than its loadable segments maps pages past the end of the file, and the
// first touch of one (by the dynamic loader itself) ends the process with SIGBUS: such a file is
// refused before dlopen. Files that are not ELF of this machine's byte order are left to dlopen,
// which says why it refuses them.
bool checkLoadableSegments(const std::string& library, std::string& error) {
  const int fd = ::open(library.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot load " + library + ": " + std::strerror(errno);
    return false;
  }
  struct stat status {};
  unsigned char ident[EI_NIDENT] = {};
  bool ok = true;
  // If the status or the first bytes cannot be read, or the magic does not match, ok stays true
  // and the decision is left to dlopen.
  if (::fstat(fd, &status) == 0 && readAt(fd, 0, ident, sizeof ident) &&
      std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
    const bool littleEndian = std::endian::native == std::endian::little;
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    std::uint64_t end = 0;
    std::string reason;
    // The headers are read straight into native structs, which gives correct numbers just when the
    // file has this machine's byte order.
    bool known = ident[EI_DATA] == (littleEndian ? ELFDATA2LSB : ELFDATA2MSB);
    if (known && ident[EI_CLASS] == ELFCLASS64) {
      ok = loadableEnd<Elf64_Ehdr, Elf64_Phdr>(fd, fileSize, end, reason);
    } else if (known && ident[EI_CLASS] == ELFCLASS32) {
      ok = loadableEnd<Elf32_Ehdr, Elf32_Phdr>(fd, fileSize, end, reason);
    } else {
      known = false;
    }
    // Equality is fine: segments ending at byte 5000 need a file of at least 5000 bytes, and one
    // of 4096 is refused.
    if (known && ok && end > fileSize) {
      ok = false;
      reason = "the file is " + std::to_string(fileSize) + " bytes, shorter than its loadable segments (" +
               std::to_string(end) + " bytes); it is probably truncated";
    }
    if (!ok) {
      error = "cannot load " + library + ": " + reason;
    }
  }
  ::close(fd);
  return ok;
}

// Asks the factory for one interface. A non-null result carries a reference that the caller must
// release; null means the factory does not offer it.
template <class I>
I* queryFactory(IPluginFactory* factory) {
  void* obj = nullptr;
  if (factory->queryInterface(I::iid, &obj) == kResultOk) {
    return static_cast<I*>(obj);
  }
  return nullptr;
}

}  // namespace

std::string bundleLibraryPath(const std::string& bundlePath) {
  std::string bundle = bundlePath;
  // Trailing slashes would hide the suffix and leave the stem empty. The size test keeps a lone
  // "/" intact.
  while (bundle.size() > 1 && bundle.back() == '/') {
    bundle.pop_back();
  }
  const std::size_t suffixLength = std::char_traits<char>::length(kBundleSuffix);
  // The <= also turns away a path that is nothing but the suffix, which would leave no library
  // name.
  if (bundle.size() <= suffixLength ||
      bundle.compare(bundle.size() - suffixLength, suffixLength, kBundleSuffix) != 0) {
    return {};
  }
  const std::size_t slash = bundle.find_last_of('/');
  const std::string stem = bundle.substr(slash == std::string::npos ? 0 : slash + 1);
  struct utsname machine {};
  if (uname(&machine) != 0) {
    return {};
  }
  // On an x86_64 machine "/plugins/Echo.vst3/" gives
  // "/plugins/Echo.vst3/Contents/x86_64-linux/Echo.so". The path is just built here; load checks
  // that the file exists.
  return bundle + "/Contents/" + machine.machine + "-linux/" + stem.substr(0, stem.size() - suffixLength) +
         ".so";
}

// Returns null with error filled in on failure. A folder must be a bundle with a library for this
// machine, while a regular file is taken as the library itself, whatever its name.
std::unique_ptr<Module> Module::load(const std::string& path, std::string& error) {
  std::string library;
  if (isDirectory(path)) {
    library = bundleLibraryPath(path);
    if (library.empty()) {
      error = "not a .vst3 bundle folder: " + path;
      return nullptr;
    }
    if (!isRegularFile(library)) {
      error = "the bundle has no library for this machine: " + library;
      return nullptr;
    }
  } else if (isRegularFile(path)) {
    library = path;
  } else {
    error = "no such bundle: " + path;
    return nullptr;
  }

  if (!checkLoadableSegments(library, error)) {
    return nullptr;
  }
  // RTLD_LOCAL keeps the plug-in's symbols out of the lookup for libraries loaded later, so
  // plug-ins exporting the same entry names do not mix.
  void* handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    error = std::string("cannot load ") + library + ": " + (reason != nullptr ? reason : "unknown error");
    return nullptr;
  }
  auto* entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
  auto* exit = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit"));
  auto* getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(handle, "GetPluginFactory"));
  // All three are required before any plug-in entry point is called, so a module that could not be
  // shut down again is not started.
  if (entry == nullptr || exit == nullptr || getFactory == nullptr) {
    error = std::string("the module lacks the entry point ") + (entry == nullptr  ? "ModuleEntry"
                                                                : exit == nullptr ? "ModuleExit"
                                                                                  : "GetPluginFactory");
    dlclose(handle);
    return nullptr;
  }
  // ModuleExit is not called after a failed ModuleEntry; the library is just closed.
  if (!entry(handle)) {
    error = "ModuleEntry failed";
    dlclose(handle);
    return nullptr;
  }
  IPluginFactory* raw = getFactory();
  // The queried pointer holds its own reference, so it must be obtained before raw is released, or
  // the factory might be gone.
  IPluginFactory* factory = raw != nullptr ? queryFactory<IPluginFactory>(raw) : nullptr;
  if (raw != nullptr) {
    raw->release();
  }
  if (factory == nullptr) {
    error = raw == nullptr ? "GetPluginFactory returned no factory"
                           : "the factory does not answer IPluginFactory";
    // ModuleEntry has succeeded by now, so ModuleExit must balance it, and while the code is still
    // mapped.
    exit();
    dlclose(handle);
    return nullptr;
  }

  std::unique_ptr<Module> module(new Module());
  module->library = library;
  module->handle = handle;
  module->exitFunction = exit;
  // The module takes over the reference from the query above; from here on its destructor does the
  // cleanup.
  module->factory1 = factory;
  // The newer factory interfaces are optional: null is a normal result, and readClasses then uses
  // older records.
  module->factoryV2 = queryFactory<IPluginFactory2>(factory);
  module->factoryV3 = queryFactory<IPluginFactory3>(factory);
  module->readClasses();
  return module;
}

// Each pointer is tested because the newer interfaces may be null. No factory call may follow
// ModuleExit, and no code of the library may run after dlclose.
Module::~Module() {
  if (factoryV3 != nullptr) {
    factoryV3->release();
  }
  if (factoryV2 != nullptr) {
    factoryV2->release();
  }
  if (factory1 != nullptr) {
    factory1->release();
  }
  if (exitFunction != nullptr) {
    exitFunction();
  }
  if (handle != nullptr) {
    dlclose(handle);
  }
}

void Module::readClasses() {
  PFactoryInfo factoryRecord;
  // Read before the classes because its vendor fills in for classes that name none. If it fails,
  // info keeps its initial values.
  if (factory1->getFactoryInfo(&factoryRecord) == kResultOk) {
    info.vendor = fieldText(factoryRecord.vendor);
    info.url = fieldText(factoryRecord.url);
    info.email = fieldText(factoryRecord.email);
    info.flags = factoryRecord.flags;
  }
  const int32 count = factory1->countClasses();
  for (int32 index = 0; index < count; ++index) {
    ClassInfo entry;
    PClassInfoW unicode;
    PClassInfo2 record2;
    PClassInfo record1;
    // Tries the richest record first and falls back for each class separately, so one list can mix
    // record versions; recordVersion tells which was used.
    if (factoryV3 != nullptr && factoryV3->getClassInfoUnicode(index, &unicode) == kResultTrue) {
      entry.cid = FUID(unicode.cid);
      entry.cardinality = unicode.cardinality;
      entry.category = fieldText(unicode.category);
      entry.name = fieldText(unicode.name);
      entry.vendor = fieldText(unicode.vendor);
      entry.version = fieldText(unicode.version);
      entry.sdkVersion = fieldText(unicode.sdkVersion);
      entry.subCategoriesText = fieldText(unicode.subCategories);
      entry.classFlags = unicode.classFlags;
      entry.recordVersion = 3;
    } else if (factoryV2 != nullptr && factoryV2->getClassInfo2(index, &record2) == kResultTrue) {
      entry.cid = FUID(record2.cid);
      entry.cardinality = record2.cardinality;
      entry.category = fieldText(record2.category);
      entry.name = fieldText(record2.name);
      entry.vendor = fieldText(record2.vendor);
      entry.version = fieldText(record2.version);
      entry.sdkVersion = fieldText(record2.sdkVersion);
      entry.subCategoriesText = fieldText(record2.subCategories);
      entry.classFlags = record2.classFlags;
      entry.recordVersion = 2;
    } else if (factory1->getClassInfo(index, &record1) == kResultTrue) {
      entry.cid = FUID(record1.cid);
      entry.cardinality = record1.cardinality;
      entry.category = fieldText(record1.category);
      entry.name = fieldText(record1.name);
      entry.recordVersion = 1;
    } else {
      // A class without a readable record is left out, so positions in classList can differ from
      // the factory's indices.
      continue;
    }
    if (entry.vendor.empty()) {
      entry.vendor = info.vendor;
    }
    entry.subCategories = splitCategories(entry.subCategoriesText);
    classList.push_back(std::move(entry));
  }
}

// Matches the whole category text, case included, and returns the first hit in factory order. The
// pointer leads into classList and must not outlive the module.
const ClassInfo* Module::findClass(const std::string& category) const {
  for (const ClassInfo& entry : classList) {
    if (entry.category == category) {
      return &entry;
    }
  }
  return nullptr;
}

void* Module::symbol(const char* name) const {
  // Null also means that the library has no such symbol. A found address is valid until the module
  // is destroyed.
  return handle != nullptr && name != nullptr ? dlsym(handle, name) : nullptr;
}

}  // namespace quarn::hosting
