# The fuzz targets and their seed corpora, shared by the libFuzzer build (fuzz/CMakeLists.txt) and
# the corpus replays of the ordinary test run (tests/fuzz_replay/CMakeLists.txt).
#
# For each NAME in NUVREL_FUZZ_TARGETS: fuzz/NAME_fuzzer.cpp defines LLVMFuzzerTestOneInput, and
# NUVREL_FUZZ_CORPUS_<NAME> lists its seed directories; the first is the one new seeds go into.
set(NUVREL_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

set(NUVREL_FUZZ_TARGETS calibration_parser fisheye_tables remap_kernel frame_pipeline resample_kernel)

# The tool's video glue (source, pipeline, sink), where FFmpeg's development libraries are found
# and video is not turned off.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND AND NOT NUVREL_WITH_VIDEO STREQUAL "OFF")
  pkg_check_modules(NUVREL_FUZZ_FFMPEG QUIET IMPORTED_TARGET libavformat libavcodec libavutil libswscale libswresample)
  if(NUVREL_FUZZ_FFMPEG_FOUND)
    list(APPEND NUVREL_FUZZ_TARGETS video_source)
  endif()
endif()
set(NUVREL_FUZZ_TOOL_DIR ${PROJECT_SOURCE_DIR}/tools/cli)

# The parser's seeds include every calibration fixture of the tests.
set(NUVREL_FUZZ_CORPUS_calibration_parser ${NUVREL_FUZZ_DIR}/corpus/calibration_parser ${PROJECT_SOURCE_DIR}/tests/data)
set(NUVREL_FUZZ_CORPUS_remap_kernel ${NUVREL_FUZZ_DIR}/corpus/remap_kernel)
set(NUVREL_FUZZ_CORPUS_frame_pipeline ${NUVREL_FUZZ_DIR}/corpus/frame_pipeline)
set(NUVREL_FUZZ_CORPUS_resample_kernel ${NUVREL_FUZZ_DIR}/corpus/resample_kernel)
set(NUVREL_FUZZ_CORPUS_fisheye_tables ${NUVREL_FUZZ_DIR}/corpus/fisheye_tables)
set(NUVREL_FUZZ_CORPUS_video_source ${NUVREL_FUZZ_DIR}/corpus/video_source)

# nuvrel_fuzz_target_setup(TARGET NAME): what every build of a fuzz target needs.
function(nuvrel_fuzz_target_setup target name)
  target_include_directories(${target} PRIVATE ${NUVREL_FUZZ_DIR})
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(name STREQUAL "video_source")
    # The tool's sources themselves, and the stereo layer over the shared library (one copy of
    # its state), as the tool links them.
    target_sources(${target} PRIVATE ${NUVREL_FUZZ_TOOL_DIR}/video_source.cpp ${NUVREL_FUZZ_TOOL_DIR}/video_sink.cpp
                                     ${NUVREL_FUZZ_TOOL_DIR}/video_audio.cpp ${NUVREL_FUZZ_TOOL_DIR}/video_subtitles.cpp
                                     ${NUVREL_FUZZ_TOOL_DIR}/video_boxes.cpp ${NUVREL_FUZZ_TOOL_DIR}/video_names.cpp
                                     ${NUVREL_FUZZ_TOOL_DIR}/frame_pipeline.cpp ${NUVREL_FUZZ_TOOL_DIR}/progress.cpp
                                     ${NUVREL_FUZZ_TOOL_DIR}/output_file.cpp ${NUVREL_FUZZ_TOOL_DIR}/frame_stream.cpp)
    target_include_directories(${target} PRIVATE ${NUVREL_FUZZ_TOOL_DIR})
    target_link_libraries(${target} PRIVATE nuvrel_stereo PkgConfig::NUVREL_FUZZ_FFMPEG Threads::Threads)
    target_compile_definitions(${target} PRIVATE NUVREL_FUZZ_SAMPLE_RIG="${PROJECT_SOURCE_DIR}/data/sample-rig.txt")
  elseif(name STREQUAL "resample_kernel")
    target_link_libraries(${target} PRIVATE nuvrel_static nuvrel_kernels)
  else()
    target_link_libraries(${target} PRIVATE nuvrel_static)
  endif()
endfunction()
