# The wasm build, for node and for the browser playground (docs/web.md).
# Used only with emscripten, as the project include:
#   emcmake cmake -S . -B build-wasm -DCMAKE_PROJECT_INCLUDE=cmake/emscripten.cmake
# (web/build-wasm does this). The native build never reads this file.
#
# Each of zvr, nsc, nspack and nsdump is linked twice from the same objects:
#   build-wasm/<tool>.js + .wasm      for node, on the real file system, with
#                                     the process's exit status and environment
#   build-wasm/web/<tool>.js + .wasm  a module factory for the page's worker,
#                                     on an in-memory file system, one fresh
#                                     instance per run
if(NOT EMSCRIPTEN)
  message(FATAL_ERROR "cmake/emscripten.cmake is for the emscripten toolchain only")
endif()

# No GoogleTest, Google Benchmark or zlib for wasm: no unit tests, benchmarks
# or 8086 conformance runner (the end-to-end cases run through web/test).
set(ZVR_TESTS OFF CACHE BOOL "" FORCE)
set(ZVR_BENCH OFF CACHE BOOL "" FORCE)
set(ZVR_SANITIZE OFF CACHE BOOL "" FORCE)

set(ZVR_WASM_DIR ${CMAKE_CURRENT_LIST_DIR}/../web/wasm)
get_filename_component(ZVR_WASM_DIR ${ZVR_WASM_DIR} ABSOLUTE)
add_compile_options("SHELL:-include ${ZVR_WASM_DIR}/../compat/bit_cast.h")

# Options of every link; the machine itself is built without C++ exceptions
# (it uses none, and emscripten's exceptions cost every call) and for speed,
# the tools with exceptions and for size.
set(ZVR_WASM_LINK -sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=1 -sTOTAL_STACK=8388608)
set(ZVR_WASM_NODE_LINK -sENVIRONMENT=node -sNODERAWFS=1 -sWASM_ASYNC_COMPILATION=0)
set(ZVR_WASM_WEB_LINK -sENVIRONMENT=worker -sMODULARIZE=1 -sINVOKE_RUN=0
    "-sEXPORTED_RUNTIME_METHODS=[callMain,FS]")

function(zvr_wasm_variants)
  foreach(tool zvr nsc nspack nsdump)
    if(NOT TARGET ${tool})
      continue()
    endif()
    get_target_property(sources ${tool} SOURCES)
    get_target_property(sourceDir ${tool} SOURCE_DIR)
    get_target_property(libraries ${tool} LINK_LIBRARIES)
    set(absolute)
    foreach(source ${sources})
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${sourceDir})
      list(APPEND absolute ${source})
    endforeach()
    set(exceptions -fexceptions)
    set(toolCompile -fexceptions -Os)
    if(tool STREQUAL "zvr")
      set(exceptions)
      set(toolCompile)
    endif()

    set(nodePre "SHELL:--pre-js ${ZVR_WASM_DIR}/node_pre.js")
    set(nodePreFiles ${ZVR_WASM_DIR}/node_pre.js)
    if(tool STREQUAL "zvr")
      list(APPEND nodePre "SHELL:--pre-js ${ZVR_WASM_DIR}/node_zvr_pre.js")
      list(APPEND nodePreFiles ${ZVR_WASM_DIR}/node_zvr_pre.js)
    endif()
    target_link_options(${tool} PRIVATE ${ZVR_WASM_LINK} ${ZVR_WASM_NODE_LINK} ${nodePre} ${exceptions})
    set_target_properties(${tool} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} SUFFIX .js
      LINK_DEPENDS "${nodePreFiles}")

    string(SUBSTRING ${tool} 0 1 first)
    string(TOUPPER ${first} first)
    string(SUBSTRING ${tool} 1 -1 rest)
    add_executable(${tool}_web ${absolute})
    target_link_libraries(${tool}_web PRIVATE ${libraries})
    target_compile_options(${tool}_web PRIVATE ${toolCompile})
    target_link_options(${tool}_web PRIVATE ${ZVR_WASM_LINK} ${ZVR_WASM_WEB_LINK}
      -sEXPORT_NAME=create${first}${rest} ${exceptions})
    set_target_properties(${tool}_web PROPERTIES
      OUTPUT_NAME ${tool} SUFFIX .js RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/web)
  endforeach()
  # The tools are optimized for size (the page downloads nsc and nsdump);
  # the machine for speed.
  foreach(target zvrpkgtools nsccompiler nsc nspack nsdump)
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE -fexceptions -Os)
    endif()
  endforeach()
  # The example packages are made with the native tools; the playground
  # takes the example sources as they are.
  foreach(examples examples nsc_examples)
    if(TARGET ${examples})
      set_target_properties(${examples} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zvr_wasm_variants)
