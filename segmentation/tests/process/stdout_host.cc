// A host of the face-detection interface that routes the library's log to its own callback and
// prints nothing before creating an engine; afterwards it prints with printf, or with wprintf when
// its second argument is "wide".
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "zirpa/zirpa.h"

namespace {
void DropLine(int32_t, const char*, void*) {}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool wide = argc > 2 && std::strcmp(argv[2], "wide") == 0;
  zirpa_log_config log;
  zirpa_create_default_logger_config(&log);
  log.log_function = &DropLine;
  log.console_level = ZIRPA_LOG_LEVEL_OFF;
  if (!zirpa_setup_logger(&log)) return 4;

  zirpa_fde_engine_config config = zirpa_fde_create_default_config();
  zirpa_fde_configure_winml_detection(&config.nn_detection, argv[1], 128, 128, ZIRPA_COLOR_SPACE_RGB);
  zirpa_fde_engine* engine = nullptr;
  if (zirpa_fde_engine_create(&config, &engine) != 0) return 3;
  auto say = [wide](const char* text) {
    if (wide) {
      std::wprintf(L"%s\n", text);
    } else {
      std::printf("%s\n", text);
    }
  };
  say("host: engine created");
  zirpa_fde_engine_destroy(engine);
  say("host: engine destroyed");
  return 0;
}
