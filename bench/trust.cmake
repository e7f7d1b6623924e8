# The trust check's measuring program (bench/trust.sh).
if(TARGET tovalis_fileinfo)
  add_executable(trust_verify ${CMAKE_CURRENT_LIST_DIR}/trust_verify.cpp)
  target_link_libraries(trust_verify PRIVATE tovalis_fileinfo tovalis_warnings)
endif()
