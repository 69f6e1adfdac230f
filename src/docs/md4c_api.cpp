#include "docs/md4c_api.hpp"

#include <dlfcn.h>

#include <string>

namespace otk::docs {

Result<MdParse> load_md_parser(const char* soname) {
  const std::string prefix = "не удалось загрузить библиотеку Markdown: ";
  // RTLD_NOW: the library is opened to be used at once, and has few symbols to bind.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail(prefix + (why != nullptr ? why : soname));
  }
  void* sym = ::dlsym(handle, "md_parse");
  if (sym == nullptr) {
    static_cast<void>(::dlclose(handle));
    return fail(prefix + "в " + soname + " нет md_parse");
  }
  // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
  return reinterpret_cast<MdParse>(sym);
}

Result<MdParse> md_parser() {
  // Initialised once, thread-safely; a heap object so that no destructor runs at exit.
  static const Result<MdParse>* const loaded = new Result<MdParse>(load_md_parser("libmd4c.so.0"));
  return *loaded;
}

}  // namespace otk::docs
