# The warnings and, with JUBILO_SANITIZE, the sanitizers: one INTERFACE
# target that every compiled target of the tree links, so a target added
# later cannot miss them and nothing reaches targets that are not ours.
add_library(jubilo_build_flags INTERFACE)
target_compile_options(jubilo_build_flags INTERFACE -Wall -Wextra)
if(JUBILO_SANITIZE)
  target_compile_options(jubilo_build_flags INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(jubilo_build_flags INTERFACE -fsanitize=address,undefined)
endif()
# ThreadSanitizer's runtime lives in the executables, as the fuzzers' does.
if(JUBILO_TSAN)
  target_compile_options(jubilo_build_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(jubilo_build_flags INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-fsanitize=thread>
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>:-Wl,-z,undefs>)
endif()
# Coverage for libFuzzer everywhere; the fuzzers link the fuzzer itself. The
# sanitizer runtimes live in the executables, so a shared library leaves
# their symbols undefined until it is loaded (-z undefs undoes -z defs).
if(JUBILO_FUZZ)
  target_compile_options(jubilo_build_flags INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(jubilo_build_flags INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-fsanitize=fuzzer,address,undefined>
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>:-Wl,-z,undefs>)
endif()

# Links jubilo_build_flags into every compiled target of dir and below.
function(jubilo_use_build_flags dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_link_libraries(${target} PRIVATE jubilo_build_flags)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    jubilo_use_build_flags(${subdir})
  endforeach()
endfunction()
