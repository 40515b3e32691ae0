# The sanitizer build: every target compiled and linked with AddressSanitizer
# (with its leak checker) and UndefinedBehaviorSanitizer. Made with clang in
# its own build folder (scripts/test --sanitize).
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

  # Reports go to files, one per process: a report of a child (the fake
  # claude, the program under test) fails the run as surely as one of the
  # test itself, which the child's exit status alone would not do.
  set(PV_SANITIZER_REPORTS "${CMAKE_BINARY_DIR}/sanitizer-reports")
  set(PV_SANITIZER_ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0:log_path=${PV_SANITIZER_REPORTS}/asan"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=${PV_SANITIZER_REPORTS}/ubsan"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp:print_suppressions=0")
endif()

# Gives test name the sanitizers' options and the check of their reports
# after the run; does nothing in other builds. Call it after the test's
# own ENVIRONMENT is set.
function(pv_sanitized_test name)
  if(PV_SANITIZE)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT ${PV_SANITIZER_ENVIRONMENT})
    set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED sanitizer_reports)
  endif()
endfunction()
