# The fuzz targets and their seed corpora, shared by the libFuzzer build (fuzz/CMakeLists.txt) and
# the corpus replays of the ordinary test run (tests/fuzz_replay/CMakeLists.txt).
#
# For each NAME in NUVREL_FUZZ_TARGETS: fuzz/NAME_fuzzer.cpp defines LLVMFuzzerTestOneInput, and
# NUVREL_FUZZ_CORPUS_<NAME> lists its seed directories; the first is the one new seeds go into.
set(NUVREL_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

set(NUVREL_FUZZ_TARGETS calibration_parser fisheye_tables remap_kernel frame_pipeline)

# The parser's seeds include every calibration fixture of the tests.
set(NUVREL_FUZZ_CORPUS_calibration_parser ${NUVREL_FUZZ_DIR}/corpus/calibration_parser ${PROJECT_SOURCE_DIR}/tests/data)
set(NUVREL_FUZZ_CORPUS_remap_kernel ${NUVREL_FUZZ_DIR}/corpus/remap_kernel)
set(NUVREL_FUZZ_CORPUS_frame_pipeline ${NUVREL_FUZZ_DIR}/corpus/frame_pipeline)
set(NUVREL_FUZZ_CORPUS_fisheye_tables ${NUVREL_FUZZ_DIR}/corpus/fisheye_tables)

# nuvrel_fuzz_target_setup(TARGET NAME): what every build of a fuzz target needs.
function(nuvrel_fuzz_target_setup target name)
  target_include_directories(${target} PRIVATE ${NUVREL_FUZZ_DIR})
  target_link_libraries(${target} PRIVATE nuvrel_static)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
