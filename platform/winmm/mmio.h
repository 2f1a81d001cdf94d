// Buffered RIFF file I/O, read only: regular files by UTF-16 path, and memory blocks opened
// through the "MEM " I/O procedure. Every handle is buffered; a memory file's buffer is its
// block. One handle is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdio>  // SEEK_SET, SEEK_CUR, SEEK_END

#include "platform/wintypes.h"

inline constexpr MMRESULT MMIOERR_BASE = 256;
inline constexpr MMRESULT MMIOERR_FILENOTFOUND = MMIOERR_BASE + 1;
inline constexpr MMRESULT MMIOERR_OUTOFMEMORY = MMIOERR_BASE + 2;
inline constexpr MMRESULT MMIOERR_CANNOTOPEN = MMIOERR_BASE + 3;
inline constexpr MMRESULT MMIOERR_CANNOTREAD = MMIOERR_BASE + 5;
inline constexpr MMRESULT MMIOERR_CANNOTSEEK = MMIOERR_BASE + 7;
inline constexpr MMRESULT MMIOERR_CHUNKNOTFOUND = MMIOERR_BASE + 9;
inline constexpr MMRESULT MMIOERR_UNBUFFERED = MMIOERR_BASE + 10;
inline constexpr MMRESULT MMIOERR_ACCESSDENIED = MMIOERR_BASE + 12;
inline constexpr MMRESULT MMIOERR_INVALIDFILE = MMIOERR_BASE + 16;

// Opens a regular file (info null or fccIOProc 0) or, with fccIOProc FOURCC_MEM, the caller's
// block of cchBuffer bytes at pchBuffer, which must outlive the handle. Only MMIO_READ access
// is offered; MMIO_ALLOCBUF is accepted and the buffer is always allocated. Directories, FIFOs,
// devices and unreadable files fail (null; info->wErrorRet says why when info is given). A
// path that is not a regular file is never opened (no wait on a FIFO, no device touched) and
// fails with MMIOERR_INVALIDFILE and errno 0; any other failed file open leaves the system's
// reason in errno.
HMMIO mmioOpenW(LPWSTR path, LPMMIOINFO info, DWORD flags);
MMRESULT mmioClose(HMMIO mmio, UINT flags);

// Returns the bytes copied (fewer at the end of the file), or -1 on an error.
LONG mmioRead(HMMIO mmio, HPSTR destination, LONG count);
// Positions may lie past the end of the file (reads there deliver nothing) and beyond a LONG,
// up to 8 GiB, reached by SEEK_CUR steps. Returns the new position, LONG's maximum for one
// beyond it, or -1 when it would be negative or past 8 GiB. Seeking reads nothing.
LONG mmioSeek(HMMIO mmio, LONG offset, int origin);

// flags 0: reads the chunk header at the current position (and the form type of a "RIFF" or
// "LIST" chunk) and leaves the position at its data. MMIO_FINDCHUNK: searches forward for
// ck->ckid among the chunks whose headers lie inside parent (or the file when parent is null),
// skipping each chunk's data and odd pad byte by seeking. A found chunk's cksize is what its
// header says, even when that runs past its parent or the file.
MMRESULT mmioDescend(HMMIO mmio, LPMMCKINFO ck, LPCMMCKINFO parent, UINT flags);
// Moves to the end of the chunk, past its pad byte when its size is odd.
MMRESULT mmioAscend(HMMIO mmio, LPMMCKINFO ck, UINT flags);

// Direct buffer access: take the state, copy from pchNext up to pchEndRead, advance to refill
// from the point pchNext reached (at the end of the file pchNext == pchEndRead afterwards),
// hand the state back.
MMRESULT mmioGetInfo(HMMIO mmio, LPMMIOINFO info, UINT flags);
MMRESULT mmioAdvance(HMMIO mmio, LPMMIOINFO info, UINT flags);
MMRESULT mmioSetInfo(HMMIO mmio, LPCMMIOINFO info, UINT flags);
