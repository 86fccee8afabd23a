# Every outside dependency of zirpa_segmentation, in one place.
# PUBLIC: appears in the interface headers; PRIVATE: used inside the library only.
find_package(Boost 1.81 REQUIRED COMPONENTS json filesystem)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc)

set(ZIRPA_SEGMENTATION_PUBLIC_DEPS
  spdlog::spdlog
  fmt::fmt
  Boost::filesystem
  ${OpenCV_LIBS}
)
set(ZIRPA_SEGMENTATION_PRIVATE_DEPS
  Boost::json
  Threads::Threads
)
