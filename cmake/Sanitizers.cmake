# The sanitizer build: every target compiled and linked with AddressSanitizer
# (with its leak checker) and UndefinedBehaviorSanitizer. Made with clang in
# its own build folder (see scripts/test --sanitize); the options the runs
# need are set on each test.
option(PV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(PV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Clang 14 (Debian 12's) cannot emit the call-type check of -fsanitize=function
    # for a coroutine ("Cannot represent a difference across sections",
    # llvm-project issue 49689). The check looks only at calls through
    # function pointers of the wrong type; every other check stays.
    add_compile_options(-fno-sanitize=function)
  endif()
  add_link_options(-fsanitize=address,undefined)
endif()
