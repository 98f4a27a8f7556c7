# The image edit control against direct ORVOCORE calls: the control reaches
# the shared core through the module loader, so the benchmark links the
# shared core too (one global memory for both).
add_executable(edit_bench edit_bench.cpp)
target_link_libraries(edit_bench PRIVATE orvoedit orvocore benchmark::benchmark)
target_include_directories(edit_bench PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(edit_bench PROPERTIES BUILD_RPATH "$<TARGET_FILE_DIR:orvocore>")
