# Compiler warnings for every target of the project, and the optional sanitizer build.
add_library(otk_warnings INTERFACE)
target_compile_options(otk_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wconversion -Wnon-virtual-dtor
  -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wformat=2)
if(OTK_WERROR)
  target_compile_options(otk_warnings INTERFACE -Werror)
endif()
if(OTK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
