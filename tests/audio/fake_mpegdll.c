/* A scripted stand-in for libmpegdll.so, for what the real library cannot
 * be made to do on demand. It records the entries called, in order, in
 * fake_calls. FAKE_MISSING builds it with entries left out, FAKE_PUSH with
 * the optional end callback, which fake_end then calls, and the interface
 * version; FAKE_INTERFACE reports that version instead. The environment
 * variable FAKE_MPEGDLL_INIT_FAILS makes init fail with code 1. */
#include "mpegdll.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define API __attribute__((visibility("default")))

API char fake_calls[4096];
API char fake_last_name[4096];
API int32_t fake_position = 0;
/* 0: Play leaves the end byte as it is, to show who clears it */
API int32_t fake_play_clears = 1;
static int32_t last_error = 0;

static void called(const char *name)
{
    if (strlen(fake_calls) + strlen(name) + 2 < sizeof fake_calls) {
        strcat(fake_calls, name);
        strcat(fake_calls, " ");
    }
}

mpegdll_bool init(void)
{
    called("init");
    if (getenv("FAKE_MPEGDLL_INIT_FAILS")) {
        last_error = 1;
        return 0;
    }
    last_error = 0;
    return 1;
}

#ifndef FAKE_MISSING
static unsigned char *ended_byte = 0;

mpegdll_bool deinit(void) { called("deinit"); return 1; }
void Open(const char *name, int32_t flag, TOpenStreamCallback a, TCloseStreamCallback b, TRestartStreamCallback c,
          TReadStreamCallback d, TSeekStreamCallback e, TGetStreamSizeCallback f, void *user)
{
    (void)flag; (void)a; (void)b; (void)c; (void)d; (void)e; (void)f; (void)user;
    called("Open");
    strncpy(fake_last_name, name ? name : "", sizeof fake_last_name - 1);
    last_error = 0;
}
int32_t Play(int32_t s, int32_t e, unsigned char *ended)
{
    (void)s; (void)e;
    called("Play");
    ended_byte = ended;
    if (fake_play_clears)
        __atomic_store_n(ended, 0, __ATOMIC_SEQ_CST);
    last_error = 0;
    return 0;
}
void Pause(mpegdll_bool resume) { called(resume ? "Resume" : "Pause"); last_error = 0; }
void Stop(void) { called("Stop"); last_error = 0; }
void Restart(void) { called("Restart"); last_error = 0; }
void Close(void) { called("Close"); last_error = 0; }
void SetPriority(int32_t p) { (void)p; called("SetPriority"); last_error = 0; }
void SetOutputDevice(int32_t d, const char *n) { (void)d; (void)n; called("SetOutputDevice"); last_error = 0; }
void Seek(int32_t ms) { (void)ms; called("Seek"); last_error = 0; }
int32_t GetCurrentPos(void) { last_error = 0; return fake_position; }
int32_t GetLength(void) { called("GetLength"); last_error = 0; return 1000; }
int32_t GetBitrate(void) { last_error = 0; return 128000; }
int32_t GetFrequency(void) { last_error = 0; return 44100; }
int32_t GetPlayerMode(void) { last_error = 0; return 3; }
int32_t GetLayer(void) { last_error = 0; return 3; }
void ResetPlayerMode(void) { last_error = 0; }
#ifdef FAKE_PUSH
static TEndCallback end_callback = 0;
static void *end_user = 0;
void SetEndCallback(TEndCallback callback, void *user) { end_callback = callback; end_user = user; last_error = 0; }
#define FAKE_INTERFACE MPEGDLL_INTERFACE_VERSION
#endif
#ifdef FAKE_INTERFACE
int32_t GetInterfaceVersion(void) { last_error = 0; return FAKE_INTERFACE; }
#endif
/* ends the "track": what the real library's thread does */
API void fake_end(void)
{
    if (ended_byte)
        __atomic_store_n(ended_byte, 1, __ATOMIC_SEQ_CST);
#ifdef FAKE_PUSH
    if (end_callback)
        end_callback(end_user);
#endif
}
#endif
int32_t LastError(void) { return last_error; }
