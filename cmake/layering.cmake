# The link graph of the program's own libraries and of the test programs, written for
# tools/check_layers.py: one line per target, "name|source folder|sources|links|public links|private headers",
# lists separated by ';'. The check runs with every build (target check_layers) and in the test
# suite (test layering).
#
# A library's headers are public unless they are named *_detail.hpp, sit in a detail/ folder, or
# are listed in its VELMOR_PRIVATE_HEADERS property (paths relative to its folder):
#   set_property(TARGET velmor_x APPEND PROPERTY VELMOR_PRIVATE_HEADERS tables.hpp)
# A private header may be included by the library's own files only.

function(velmor_collect_targets folder out)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    velmor_collect_targets(${child} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(velmor_write_layering file)
  velmor_collect_targets(${PROJECT_SOURCE_DIR} all)
  set(text "")
  foreach(t ${all})
    get_target_property(dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
    # The program's own libraries (and `coupler`, all of them for the benchmarks and fuzz
    # targets), and every program of the test suite.
    if(NOT t MATCHES "^velmor_" AND NOT t STREQUAL "velmor" AND NOT t STREQUAL "coupler" AND NOT folder MATCHES "^tests(/|$)")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "UTILITY")
      continue()  # a custom target (the Python package's files) compiles nothing
    endif()
    set(sources "")
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(sources ${t} SOURCES)
      get_target_property(links ${t} LINK_LIBRARIES)
    endif()
    get_target_property(interface_links ${t} INTERFACE_LINK_LIBRARIES)
    get_target_property(private ${t} VELMOR_PRIVATE_HEADERS)
    foreach(v sources links interface_links private)
      if(NOT ${v})
        set(${v} "")
      endif()
    endforeach()
    # A static library's private links appear among its interface ones as $<LINK_ONLY:...>: for
    # the linker only, not for what its users may include.
    list(FILTER interface_links EXCLUDE REGEX "^\\$<LINK_ONLY:")
    if(type STREQUAL "INTERFACE_LIBRARY")
      set(links ${interface_links})
    endif()
    string(APPEND text "${t}|${dir}|${sources}|${links}|${interface_links}|${private}\n")
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()
