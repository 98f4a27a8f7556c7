# Photo CD reading through the access library module and ORVODISC, linked
# as the command links them; the module is found beside liborvocore.
add_executable(pcd_bench pcd_bench.cpp)
target_link_libraries(pcd_bench PRIVATE orvodisc orvopcd orvocore orvoplatform benchmark::benchmark)
target_include_directories(pcd_bench PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(pcd_bench PROPERTIES BUILD_RPATH "$<TARGET_FILE_DIR:orvocore>")
add_dependencies(pcd_bench pcdlib32)
