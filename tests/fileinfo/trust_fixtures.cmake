# Signed-file fixtures of the trust check, made at build time into the build tree by
# tests/data/trust/make-fixtures.sh (openssl, osslsigncode, mingw-w64 and wixl; nothing is
# downloaded).
# When a tool is missing the fixtures are not made and the trust tests fail saying so.
find_package(OpenSSL 3 REQUIRED)
find_program(TOVALIS_OPENSSL openssl)
find_program(TOVALIS_OSSLSIGNCODE osslsigncode)
find_program(TOVALIS_WIXL wixl)
set(trust_fixture_dir ${CMAKE_BINARY_DIR}/tests/data/trust)
set(trust_fixture_script ${TOVALIS_SOURCE_DIR}/tests/data/trust/make-fixtures.sh)
if(TOVALIS_OPENSSL AND TOVALIS_OSSLSIGNCODE AND TOVALIS_MINGW_CC AND TOVALIS_WIXL)
  # Adds the PKCS#9 countersignatures that osslsigncode only fetches from a server.
  add_executable(trust_countersign ${TOVALIS_SOURCE_DIR}/tests/data/trust/countersign.cpp)
  target_link_libraries(trust_countersign PRIVATE OpenSSL::Crypto tovalis_warnings)
  add_custom_command(
    OUTPUT ${trust_fixture_dir}/stamp
    COMMAND bash ${trust_fixture_script} ${trust_fixture_dir} $<TARGET_FILE:trust_countersign>
    COMMAND ${CMAKE_COMMAND} -E touch ${trust_fixture_dir}/stamp
    DEPENDS ${trust_fixture_script} trust_countersign
            ${TOVALIS_SOURCE_DIR}/tests/data/sample/sample.wxs
            ${TOVALIS_SOURCE_DIR}/tests/data/sample/readme.txt
    COMMENT "Making the signed-file fixtures of the trust check"
    VERBATIM)
  add_custom_target(trust_fixtures DEPENDS ${trust_fixture_dir}/stamp)
  if(TARGET fileinfo_tests)
    add_dependencies(fileinfo_tests trust_fixtures)
  endif()
else()
  message(WARNING "openssl, osslsigncode, x86_64-w64-mingw32-gcc or wixl missing: trust fixtures are not made")
endif()
