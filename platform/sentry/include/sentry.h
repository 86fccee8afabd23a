// Crash reporter: options, start and close. On a fatal signal a report is written into the
// database folder ("reports/<seconds>-<pid>.crash"), to be sent by a later run.
#pragma once

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sentry_options_s sentry_options_t;

sentry_options_t* sentry_options_new(void);
void sentry_options_free(sentry_options_t* opts);
void sentry_options_set_dsn(sentry_options_t* opts, const char* dsn);
void sentry_options_set_release(sentry_options_t* opts, const char* release);
void sentry_options_set_environment(sentry_options_t* opts, const char* environment);
void sentry_options_set_database_path(sentry_options_t* opts, const char* path);
void sentry_options_set_database_pathw(sentry_options_t* opts, const wchar_t* path);

// Takes ownership of the options. 0 on success; non-zero when the options are missing or the
// database folder cannot be created.
int sentry_init(sentry_options_t* opts);
// Removes the crash handler and forgets the options; 0 on success.
int sentry_close(void);

#ifdef __cplusplus
}
#endif
