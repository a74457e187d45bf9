#ifndef JUBILO_MPEGDLL_H
#define JUBILO_MPEGDLL_H
/*
 * libmpegdll: decodes MPEG audio with libmpg123 and plays it on the sound
 * server (PulseAudio or PipeWire through libpulse, ALSA through libout123
 * when no server answers) on a thread of its own. One stream at a time, driven through the entries
 * below, which the player component looks up by name at run time.
 *
 * Conventions: integers are 32-bit signed, a Boolean is one byte, texts are
 * zero-terminated byte strings (file names are the file system's bytes).
 * Every entry but LastError sets the code LastError reports afterwards on
 * the same thread:
 *   0 none, 1 internal decoder error, 2 incorrect mode, 3 input stream error,
 *   4 input stream is non-seekable, 5 output device failure.
 * Nothing thrown inside leaves an entry: what fails there for want of
 * memory or of a thread is code 1.
 * Positions and lengths are in milliseconds.
 */
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define MPEGDLL_CALL __stdcall
#else
#define MPEGDLL_CALL
#endif

#if defined(_WIN32)
#define MPEGDLL_API __declspec(dllexport)
#else
#define MPEGDLL_API __attribute__((visibility("default")))
#endif

/* Nothing thrown inside leaves an entry: a failure is an error code. */
#ifdef __cplusplus
#define MPEGDLL_NOEXCEPT noexcept
#else
#define MPEGDLL_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char mpegdll_bool;

/* Device codes of SetOutputDevice. */
enum { MPEGDLL_DEVICE_DEFAULT = 0, MPEGDLL_DEVICE_PCMFILE = 2 };

/* Player modes of GetPlayerMode. */
enum { MPEGDLL_MODE_IDLE = 0, MPEGDLL_MODE_STOPPED = 1, MPEGDLL_MODE_PLAYING = 3, MPEGDLL_MODE_PAUSED = 4 };

/* Error codes of LastError. */
enum {
    MPEGDLL_OK = 0,
    MPEGDLL_ERR_DECODER = 1,
    MPEGDLL_ERR_MODE = 2,
    MPEGDLL_ERR_INPUT = 3,
    MPEGDLL_ERR_NONSEEKABLE = 4,
    MPEGDLL_ERR_OUTPUT = 5
};

/*
 * Stream mode callbacks (Open with stream flag 1). Each receives Open's user
 * pointer first. They run synchronously on whichever thread is decoding:
 * the caller of Open, Play and Restart, or the playback thread, and there
 * with the library's lock held (the stream is read as part of the call).
 * So they may call only the entries that take no lock: GetCurrentPos,
 * GetLength, GetBitrate, GetFrequency, GetPlayerMode, GetLayer,
 * GetInterfaceVersion, GetEndError, SetGain, SetAsyncOpen and LastError.
 * Any other entry would wait for the lock the callback runs under.
 *   open:    the host may set *nonseekable and *context.
 *   read:    fill buffer with up to toRead bytes, set *bytesRead and *res
 *            (false = read error; *bytesRead 0 with *res true = end).
 *   seek:    move by distance from the origin moveMethod (0 start, 1 current,
 *            2 end) and set *res to the new position, -1 on failure.
 *   size:    set *res to the stream's size in bytes, -1 if unknown.
 *   restart: rewind to the start, *res false if that is impossible.
 */
typedef void(MPEGDLL_CALL *TOpenStreamCallback)(void *user, mpegdll_bool *nonseekable, void **context);
typedef void(MPEGDLL_CALL *TCloseStreamCallback)(void *user, void *context);
typedef void(MPEGDLL_CALL *TRestartStreamCallback)(void *user, void *context, mpegdll_bool *res);
typedef void(MPEGDLL_CALL *TReadStreamCallback)(void *user, void *context, void *buffer, int32_t toRead,
                                                int32_t *bytesRead, mpegdll_bool *res);
typedef void(MPEGDLL_CALL *TSeekStreamCallback)(void *user, void *context, int32_t distance, int32_t moveMethod,
                                                int32_t *res);
typedef void(MPEGDLL_CALL *TGetStreamSizeCallback)(void *user, void *context, int32_t *res);

/* false when the decoder cannot be set up (LastError tells why). */
MPEGDLL_API mpegdll_bool MPEGDLL_CALL init(void) MPEGDLL_NOEXCEPT;
/* Closes any stream and releases the decoder; waits for the playback thread
 * and, for a moment, for the sound server to let go of the output. */
MPEGDLL_API mpegdll_bool MPEGDLL_CALL deinit(void) MPEGDLL_NOEXCEPT;

/* Opens a file (streamFlag 0, name) or the host's stream (streamFlag 1, the
 * six callbacks). Never blocks: only regular files are accepted. Any stream
 * already open is closed first. Code 3 when the input is not MPEG audio. */
MPEGDLL_API void MPEGDLL_CALL Open(const char *name, int32_t streamFlag, TOpenStreamCallback openCb,
                                   TCloseStreamCallback closeCb, TRestartStreamCallback restartCb,
                                   TReadStreamCallback readCb, TSeekStreamCallback seekCb,
                                   TGetStreamSizeCallback sizeCb, void *user) MPEGDLL_NOEXCEPT;

/* Starts playback on its own thread and returns at once: writes 0 to *ended,
 * and non-zero once the last sample has gone to the output (a file) or is
 * about to be heard (the sound server, a few ms ahead, so that the next
 * stream can follow without a hole: the server stream stays open for it
 * when it has the same rate and channels). startPos and endPos are in ms
 * (endPos 0 = to the end). Non-zero result = failure, code 5 also when the
 * sound server does not answer within a second, which Play waits for unless
 * SetAsyncOpen is on. A Play after a Stop (or the Open of the next track)
 * never waits for the write that the stop cut short: the server stream is
 * then taken up on the playback thread, and should the server fail
 * meanwhile, the track ends as with SetAsyncOpen. */
MPEGDLL_API int32_t MPEGDLL_CALL Play(int32_t startPos, int32_t endPos, unsigned char *ended) MPEGDLL_NOEXCEPT;
/* 0 pauses, 1 resumes. */
MPEGDLL_API void MPEGDLL_CALL Pause(mpegdll_bool resume) MPEGDLL_NOEXCEPT;
/* Returns at once and silences at once: what the server holds is dropped
 * (on ALSA after the piece being written, 52 ms of sound); the server
 * stream stays open for a second for the next Play of the same rate and
 * channels, so a skip needs no new connection. Pause and Seek, too, take
 * effect at once, and return at once. */
MPEGDLL_API void MPEGDLL_CALL Stop(void) MPEGDLL_NOEXCEPT;
/* Plays the open stream again from its start (clears *ended first). */
MPEGDLL_API void MPEGDLL_CALL Restart(void) MPEGDLL_NOEXCEPT;
MPEGDLL_API void MPEGDLL_CALL Close(void) MPEGDLL_NOEXCEPT;
/* Thread priority: -15 idle ... 0 normal ... 15 time critical. */
MPEGDLL_API void MPEGDLL_CALL SetPriority(int32_t priority) MPEGDLL_NOEXCEPT;
/* device 0: the desktop's sound server; 2: a WAV file named fileName. */
MPEGDLL_API void MPEGDLL_CALL SetOutputDevice(int32_t device, const char *fileName) MPEGDLL_NOEXCEPT;
MPEGDLL_API void MPEGDLL_CALL Seek(int32_t positionMs) MPEGDLL_NOEXCEPT;
/* The position being heard. */
MPEGDLL_API int32_t MPEGDLL_CALL GetCurrentPos(void) MPEGDLL_NOEXCEPT;
MPEGDLL_API int32_t MPEGDLL_CALL GetLength(void) MPEGDLL_NOEXCEPT;
/* bit/s of the current frame */
MPEGDLL_API int32_t MPEGDLL_CALL GetBitrate(void) MPEGDLL_NOEXCEPT;
/* Hz */
MPEGDLL_API int32_t MPEGDLL_CALL GetFrequency(void) MPEGDLL_NOEXCEPT;
/* One of the MPEGDLL_MODE values. */
MPEGDLL_API int32_t MPEGDLL_CALL GetPlayerMode(void) MPEGDLL_NOEXCEPT;
/* 1, 2 or 3; 0 with no stream. */
MPEGDLL_API int32_t MPEGDLL_CALL GetLayer(void) MPEGDLL_NOEXCEPT;
/* Takes an ended or failed track back to the idle mode. */
MPEGDLL_API void MPEGDLL_CALL ResetPlayerMode(void) MPEGDLL_NOEXCEPT;
/*
 * Optional, beyond the entries above: callback is called on the playback
 * thread just after Play's end byte has been set, so a host need not poll
 * the byte. The library holds no lock of its own meanwhile: the callback
 * may call any entry (Pause, Seek, Stop, or Open and Play the next track),
 * and the host's calls do not wait for it. A null callback turns it off;
 * deinit turns it off too. Both return once a callback they turn off has
 * returned, unless they are called from it.
 */
typedef void(MPEGDLL_CALL *TEndCallback)(void *user);
MPEGDLL_API void MPEGDLL_CALL SetEndCallback(TEndCallback callback, void *user) MPEGDLL_NOEXCEPT;
/*
 * Optional too: the version of the interface the library was built for,
 * MPEGDLL_INTERFACE_VERSION of its header. The major part changes when an
 * entry changes its meaning, and a host refuses a library of another major
 * version; the minor part grows as optional entries are added. A library
 * without this entry is taken for version 1.0 (the 19 entries, without
 * SetEndCallback); 1.1 added SetEndCallback and this entry, 1.2 SetGain, 1.3
 * SetAsyncOpen and GetEndError, 1.4 SetStreamOutput. It may be called
 * before init.
 */
#define MPEGDLL_INTERFACE_MAJOR 1
#define MPEGDLL_INTERFACE_MINOR 4
#define MPEGDLL_INTERFACE_VERSION (MPEGDLL_INTERFACE_MAJOR * 0x10000 + MPEGDLL_INTERFACE_MINOR)
MPEGDLL_API int32_t MPEGDLL_CALL GetInterfaceVersion(void) MPEGDLL_NOEXCEPT;
/*
 * Optional too (interface 1.2): a gain for every sample decoded from
 * now on, in hundredths of a dB (-600 = -6 dB; 0, the start value, plays
 * the samples as decoded; beyond +-6000 counts as +-6000). It takes effect
 * within one block (about 100 ms) of the track playing, ramped so that it
 * does not click, and holds for later tracks until set again. A positive
 * gain never clips: a limiter holds peaks below full scale. May be called
 * at any time from any thread, the end callback included.
 */
MPEGDLL_API void MPEGDLL_CALL SetGain(int32_t hundredthsDb) MPEGDLL_NOEXCEPT;
/*
 * Optional too (interface 1.3): on non-zero, Play and Restart no longer
 * wait for the sound server, which may take up to a second to answer, or
 * never. They return at once in the playing mode and the playback thread
 * opens the output (or takes up the one kept from the last track); when
 * that fails, the track ends as one whose output fails while it plays: the
 * mode goes back to idle, the end byte is set, the end callback is called,
 * and GetEndError says 5. Off, the start value, Play waits and answers 5
 * itself. Holds from the next Play on; deinit turns it off. Takes no lock.
 */
MPEGDLL_API void MPEGDLL_CALL SetAsyncOpen(mpegdll_bool on) MPEGDLL_NOEXCEPT;
/*
 * Optional too (interface 1.3): why the last track ended by itself, 0 when
 * it played to its end, 5 when its output failed (the server went away or
 * stopped answering, the disk filled up). Play, Restart and Close set it
 * back to 0. May be called from the end callback.
 */
MPEGDLL_API int32_t MPEGDLL_CALL GetEndError(void) MPEGDLL_NOEXCEPT;
/*
 * Optional too (interface 1.4): sends what plays, from the next Play on, to
 * a server listening at address ("HOST:PORT", "[IPv6]:PORT") as raw PCM,
 * signed 16-bit little-endian stereo interleaved, in place of the sound
 * server: a Snapcast tcp source in server mode, say. rate is the rate the
 * server takes, which every track is resampled to (one of libmpg123's
 * rates, 8000 to 48000), or 0 for each track's own; both take effect from
 * the next Open. Null or "" goes back to the sound server; the PCM file of
 * SetOutputDevice comes first. Code 5 for an address without a port.
 * The samples go out paced in real time, 200 ms ahead of the server's
 * reading, over one connection for every track, so that one track follows
 * another without a sample between them. The connection is made by the
 * playback thread at the first write, with a second's deadline: Play never
 * waits for it. A server that refuses, goes away or takes nothing for a
 * while ends the track as a sound server that fails does (GetEndError 5);
 * the next Play connects afresh. What went out cannot be taken back: Pause,
 * Seek and Stop take effect at the server after what it already holds, and
 * Pause resumes after the last sample sent. GetCurrentPos is the position
 * sent.
 */
MPEGDLL_API void MPEGDLL_CALL SetStreamOutput(const char *address, int32_t rate) MPEGDLL_NOEXCEPT;
/* The code of the last call; does not change it. */
MPEGDLL_API int32_t MPEGDLL_CALL LastError(void) MPEGDLL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
