# Every outside dependency of zirpa_segmentation, in one place.
# PUBLIC: appears in the interface headers; PRIVATE: used inside the library only.
find_package(Boost 1.81 REQUIRED COMPONENTS json filesystem)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc video)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
if(NOT TARGET onnxruntime::onnxruntime)
  message(FATAL_ERROR "ONNX Runtime is missing: run scripts/setup")
endif()

set(ZIRPA_SEGMENTATION_PUBLIC_DEPS
  spdlog::spdlog
  fmt::fmt
  Boost::filesystem
  ${OpenCV_LIBS}
)
set(ZIRPA_SEGMENTATION_PRIVATE_DEPS
  Boost::json
  Threads::Threads
  PkgConfig::CRYPTOPP
  onnxruntime::onnxruntime
  platform_winml
  platform_openvino
  platform_dx
)

# The key and IV of encrypted model files (32 hexadecimal digits each) are a setting of the build,
# never part of the sources; the environment variables ZIRPA_MODEL_AES_KEY and ZIRPA_MODEL_AES_IV
# override them at run time.
set(ZIRPA_MODEL_AES_KEY "" CACHE STRING "Key of encrypted model files (32 hexadecimal digits)")
set(ZIRPA_MODEL_AES_IV "" CACHE STRING "IV of encrypted model files (32 hexadecimal digits)")
if(ZIRPA_MODEL_AES_KEY AND ZIRPA_MODEL_AES_IV)
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/impl/crypto/aes_crypt.cc PROPERTIES COMPILE_DEFINITIONS
    "ZIRPA_MODEL_AES_KEY_HEX=\"${ZIRPA_MODEL_AES_KEY}\";ZIRPA_MODEL_AES_IV_HEX=\"${ZIRPA_MODEL_AES_IV}\"")
endif()

# The source revision the factories log, fixed when the build is configured.
execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  OUTPUT_VARIABLE ZIRPA_REVISION OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE ZIRPA_REVISION_RESULT)
if(NOT ZIRPA_REVISION_RESULT EQUAL 0 OR NOT ZIRPA_REVISION MATCHES "^[0-9a-f]+$")
  set(ZIRPA_REVISION "0000000000000000000000000000000000000000")
endif()
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/impl/c_interface/mce_engine_factory.cc PROPERTIES
  COMPILE_DEFINITIONS "ZIRPA_REVISION=\"${ZIRPA_REVISION}\"")
