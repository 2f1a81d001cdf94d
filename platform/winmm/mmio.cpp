#include "platform/winmm/mmio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "platform/additions/additions.h"
#include "platform/kernel/debug_output.h"

namespace {

// Default I/O buffer: a refill of one second of multi-channel, high-rate audio then takes a
// handful of reads instead of hundreds.
constexpr LONG kDefaultBuffer = 64 * 1024;
constexpr std::int64_t kMaxPosition = std::numeric_limits<LONG>::max();
// Seeks reach every byte a RIFF file can name (a 4 GiB chunk after its header), in steps.
constexpr std::int64_t kMaxSeek = std::int64_t{1} << 33;
constexpr std::int64_t kPage = 4096;

}  // namespace

// The buffer is a window of the file: pchBuffer[0] is the byte at bufPos, bytes up to
// pchEndRead are valid, and pchNext is the current position. A memory file's window is its
// whole block (bufPos 0), except past its end, where the window is empty at the position.
struct HMMIO__ {
    int fd = -1;  // -1 for a memory file
    char* memory = nullptr;
    std::int64_t memorySize = 0;
    std::unique_ptr<char[]> ownBuffer;
    LONG cchBuffer = 0;
    char* pchBuffer = nullptr;
    char* pchNext = nullptr;
    char* pchEndRead = nullptr;
    std::int64_t bufPos = 0;
    std::int64_t diskPos = 0;  // where the last file read ended
    DWORD flags = 0;
    FOURCC ioProc = 0;

    std::int64_t Position() const { return bufPos + (pchNext - pchBuffer); }
    std::int64_t Valid() const { return pchEndRead - pchBuffer; }

    std::int64_t Size() const {
        if (fd < 0) return memorySize;
        struct stat st {};
        if (fstat(fd, &st) != 0) return 0;
        return st.st_size;
    }

    void EmptyAt(std::int64_t pos) {
        bufPos = pos;
        pchNext = pchEndRead = pchBuffer;
    }

    // Loads the window starting at pos.
    MMRESULT RefillAt(std::int64_t pos) {
        if (fd < 0) {
            if (pos <= memorySize) {
                bufPos = 0;
                pchNext = pchBuffer + pos;
                pchEndRead = pchBuffer + memorySize;
            } else {
                EmptyAt(pos);
            }
            return MMSYSERR_NOERROR;
        }
        return LoadAt(pos, cchBuffer);
    }

    // Loads up to len bytes of the file at pos into the window.
    MMRESULT LoadAt(std::int64_t pos, LONG len) {
        EmptyAt(pos);
        LONG got = 0;
        while (got < len) {
            ssize_t n = pread(fd, pchBuffer + got, static_cast<std::size_t>(len - got),
                              static_cast<off_t>(pos + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return MMIOERR_CANNOTREAD;
            if (n == 0) break;
            got += static_cast<LONG>(n);
        }
        pchEndRead = pchBuffer + got;
        diskPos = pos + got;
        return MMSYSERR_NOERROR;
    }

    // Moves inside the window when the position lies in it; otherwise no byte is read until
    // the next read asks for one.
    void SeekTo(std::int64_t pos) {
        if (pos >= bufPos && pos <= bufPos + Valid()) {
            pchNext = pchBuffer + (pos - bufPos);
        } else if (fd < 0) {
            RefillAt(pos);
        } else {
            EmptyAt(pos);
        }
    }

    // Reads n bytes at the current position. Outside the window, only the rest of the file page
    // they end in is loaded: a chunk header costs one small read, the next header of a run of
    // small chunks usually comes with it, and a large chunk's data is never pulled in.
    LONG ReadSmall(void* destination, LONG n) {
        if (fd >= 0 && pchEndRead - pchNext < n) {
            const std::int64_t pos = Position();
            if (cchBuffer < n) return ReadPast(destination, n);
            const std::int64_t pageEnd = (pos + n + kPage - 1) / kPage * kPage;
            if (LoadAt(pos, static_cast<LONG>(std::min<std::int64_t>(pageEnd - pos, cchBuffer))) !=
                MMSYSERR_NOERROR)
                EmptyAt(pos);
        }
        LONG got = static_cast<LONG>(std::min<std::int64_t>(n, pchEndRead - pchNext));
        std::memcpy(destination, pchNext, static_cast<std::size_t>(got));
        pchNext += got;
        return got;
    }

    // Reads n bytes at the current position straight from the file, leaving the window empty.
    // -1 when the file fails before the first byte; fewer than n at its end or a later failure.
    LONG ReadPast(void* destination, LONG n) {
        const std::int64_t pos = Position();
        LONG got = 0;
        while (got < n) {
            ssize_t r = pread(fd, static_cast<char*>(destination) + got,
                              static_cast<std::size_t>(n - got), static_cast<off_t>(pos + got));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && got == 0) return -1;
            if (r <= 0) break;
            got += static_cast<LONG>(r);
        }
        EmptyAt(pos + got);
        return got;
    }

    bool OwnsNext(const MMIOINFO* info) const {
        return info->pchBuffer == pchBuffer && info->pchNext >= pchBuffer &&
               info->pchNext <= pchEndRead;
    }

    void Fill(MMIOINFO* info) const {
        *info = MMIOINFO{};
        info->dwFlags = flags;
        info->fccIOProc = ioProc;
        info->cchBuffer = cchBuffer;
        info->pchBuffer = pchBuffer;
        info->pchNext = pchNext;
        info->pchEndRead = pchEndRead;
        info->pchEndWrite = pchBuffer + cchBuffer;
        info->lBufOffset = static_cast<LONG>(bufPos);
        info->lDiskOffset = static_cast<LONG>(fd < 0 ? memorySize : diskPos);
        info->hmmio = const_cast<HMMIO>(this);
    }
};

namespace {

HMMIO fail(LPMMIOINFO info, MMRESULT why) {
    if (info) info->wErrorRet = why;
    return nullptr;
}

// A failed system call: errno stays as the call left it.
HMMIO failErrno(LPMMIOINFO info) {
    const int why = errno;
    MMRESULT code = MMIOERR_CANNOTOPEN;
    if (why == ENOENT || why == ENOTDIR) code = MMIOERR_FILENOTFOUND;
    if (why == EACCES || why == EPERM) code = MMIOERR_ACCESSDENIED;
    fail(info, code);
    errno = why;
    return nullptr;
}

HMMIO failNotRegular(LPMMIOINFO info) {
    errno = 0;
    return fail(info, MMIOERR_INVALIDFILE);
}

bool isFormChunk(FOURCC id) { return id == FOURCC_RIFF || id == FOURCC_LIST; }

MMRESULT readHeader(HMMIO mmio, LPMMCKINFO ck) {
    DWORD head[2];
    if (mmio->ReadSmall(head, 8) != 8) return MMIOERR_CHUNKNOTFOUND;
    ck->ckid = head[0];
    ck->cksize = head[1];
    ck->dwDataOffset = static_cast<DWORD>(mmio->Position());
    ck->dwFlags = 0;
    if (isFormChunk(ck->ckid)) {
        FOURCC type;
        if (mmio->ReadSmall(&type, 4) != 4) return MMIOERR_CANNOTREAD;
        ck->fccType = type;
    }
    return MMSYSERR_NOERROR;
}

}  // namespace

HMMIO mmioOpenW(LPWSTR path, LPMMIOINFO info, DWORD flags) {
    if (flags & (MMIO_WRITE | MMIO_READWRITE)) return fail(info, MMIOERR_ACCESSDENIED);
    if (info) info->wErrorRet = MMSYSERR_NOERROR;

    if (info && info->fccIOProc == FOURCC_MEM) {
        if (!info->pchBuffer || info->cchBuffer <= 0) return fail(info, MMSYSERR_INVALPARAM);
        auto* h = new (std::nothrow) HMMIO__;
        if (!h) return fail(info, MMIOERR_OUTOFMEMORY);
        h->memory = info->pchBuffer;
        h->memorySize = info->cchBuffer;
        h->cchBuffer = info->cchBuffer;
        h->pchBuffer = info->pchBuffer;
        h->flags = flags;
        h->ioProc = FOURCC_MEM;
        h->RefillAt(0);
        return h;
    }
    if (info && ((info->fccIOProc != 0 && info->fccIOProc != FOURCC_DOS) || info->pIOProc))
        return fail(info, MMSYSERR_INVALPARAM);
    if (!path) return fail(info, MMSYSERR_INVALPARAM);
    std::string name;
    if (!kernel::PathToBytes(path, name)) {
        errno = ENOENT;  // a lone surrogate that carries no byte: no file has such a name
        return fail(info, MMIOERR_FILENOTFOUND);
    }

    // Only regular files are read. The stat comes first because opening some devices acts
    // (a watchdog starts, a tape rewinds); O_NONBLOCK keeps a FIFO swapped in meanwhile from
    // waiting for a writer, and the fstat refuses it.
    struct stat st {};
    if (stat(name.c_str(), &st) != 0) return failErrno(info);
    if (!S_ISREG(st.st_mode)) return failNotRegular(info);
    int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failErrno(info);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int why = errno;
        close(fd);
        if (!S_ISREG(st.st_mode)) return failNotRegular(info);
        errno = why;
        return failErrno(info);
    }

    LONG size = (info && info->cchBuffer > 0) ? info->cchBuffer : kDefaultBuffer;
    auto* h = new (std::nothrow) HMMIO__;
    if (h) h->ownBuffer.reset(new (std::nothrow) char[static_cast<std::size_t>(size)]);
    if (!h || !h->ownBuffer) {
        delete h;
        close(fd);
        return fail(info, MMIOERR_OUTOFMEMORY);
    }
    h->fd = fd;
    h->cchBuffer = size;
    h->pchBuffer = h->ownBuffer.get();
    h->flags = flags | MMIO_ALLOCBUF;
    h->ioProc = FOURCC_DOS;
    h->EmptyAt(0);
    return h;
}

MMRESULT mmioClose(HMMIO mmio, UINT /*flags*/) {
    if (!mmio) return MMSYSERR_INVALHANDLE;
    if (mmio->fd >= 0) close(mmio->fd);
    delete mmio;
    return MMSYSERR_NOERROR;
}

LONG mmioRead(HMMIO mmio, HPSTR destination, LONG count) {
    if (!mmio || count < 0 || (count > 0 && !destination)) return -1;
    LONG done = 0;
    while (done < count) {
        std::int64_t avail = mmio->pchEndRead - mmio->pchNext;
        if (avail == 0 && mmio->fd >= 0 && count - done >= mmio->cchBuffer) {
            // A buffer's worth or more goes straight into the destination: one copy, not two.
            LONG got = mmio->ReadPast(destination + done, count - done);
            if (got < 0) return done > 0 ? done : -1;
            return done + got;
        }
        if (avail == 0) {
            if (mmio->RefillAt(mmio->Position()) != MMSYSERR_NOERROR) return done > 0 ? done : -1;
            avail = mmio->pchEndRead - mmio->pchNext;
            if (avail == 0) break;
        }
        LONG n = static_cast<LONG>(avail < count - done ? avail : count - done);
        std::memcpy(destination + done, mmio->pchNext, static_cast<std::size_t>(n));
        mmio->pchNext += n;
        done += n;
    }
    return done;
}

LONG mmioSeek(HMMIO mmio, LONG offset, int origin) {
    if (!mmio) return -1;
    std::int64_t base;
    switch (origin) {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = mmio->Position();
            break;
        case SEEK_END:
            base = mmio->Size();
            break;
        default:
            return -1;
    }
    std::int64_t pos = base + offset;
    if (pos < 0 || pos > kMaxSeek) return -1;
    mmio->SeekTo(pos);
    return static_cast<LONG>(std::min(pos, kMaxPosition));
}

MMRESULT mmioDescend(HMMIO mmio, LPMMCKINFO ck, LPCMMCKINFO parent, UINT flags) {
    if (!mmio) return MMSYSERR_INVALHANDLE;
    if (!ck) return MMSYSERR_INVALPARAM;
    if (flags == 0) return readHeader(mmio, ck);
    if (flags != MMIO_FINDCHUNK) return MMSYSERR_INVALPARAM;

    const FOURCC wanted = ck->ckid;
    const std::int64_t end =
        parent ? std::int64_t{parent->dwDataOffset} + parent->cksize : kMaxPosition;
    const std::int64_t size = mmio->Size();
    for (;;) {
        std::int64_t pos = mmio->Position();
        if (pos + 8 > end || pos + 8 > size) return MMIOERR_CHUNKNOTFOUND;
        DWORD head[2];
        if (mmio->ReadSmall(head, 8) != 8) return MMIOERR_CHUNKNOTFOUND;
        if (head[0] == wanted) {
            mmio->SeekTo(pos);
            return readHeader(mmio, ck);
        }
        // Skipping is a seek: the skipped chunk's data is never read.
        std::int64_t next = pos + 8 + std::int64_t{head[1]} + (head[1] & 1);
        if (next > kMaxPosition) return MMIOERR_CHUNKNOTFOUND;
        mmio->SeekTo(next);
    }
}

MMRESULT mmioAscend(HMMIO mmio, LPMMCKINFO ck, UINT /*flags*/) {
    if (!mmio) return MMSYSERR_INVALHANDLE;
    if (!ck) return MMSYSERR_INVALPARAM;
    std::int64_t end = std::int64_t{ck->dwDataOffset} + ck->cksize + (ck->cksize & 1);
    if (end > kMaxPosition) return MMIOERR_CANNOTSEEK;
    mmio->SeekTo(end);
    return MMSYSERR_NOERROR;
}

MMRESULT mmioGetInfo(HMMIO mmio, LPMMIOINFO info, UINT /*flags*/) {
    if (!mmio) return MMSYSERR_INVALHANDLE;
    if (!info) return MMSYSERR_INVALPARAM;
    mmio->Fill(info);
    return MMSYSERR_NOERROR;
}

MMRESULT mmioSetInfo(HMMIO mmio, LPCMMIOINFO info, UINT /*flags*/) {
    if (!mmio) return MMSYSERR_INVALHANDLE;
    if (!info || !mmio->OwnsNext(info)) return MMSYSERR_INVALPARAM;
    mmio->pchNext = info->pchNext;
    return MMSYSERR_NOERROR;
}

// glibc's memcpy hands large runs to `rep movsb`, which some CPUs run ten times slower when
// the destination lies just past the source modulo 4 KiB (as a caller's block and the I/O
// buffer can); there the run goes in 64-byte vector moves instead.
void mmioCopyOut(void* destination, const char* source, std::size_t count) {
    auto* to = static_cast<unsigned char*>(destination);
    const auto gap =
        (reinterpret_cast<std::uintptr_t>(to) - reinterpret_cast<std::uintptr_t>(source)) & 4095;
    if (gap == 0 || gap >= 64) {
        std::memcpy(to, source, count);
        return;
    }
    for (; count >= 64; count -= 64, to += 64, source += 64) {
        unsigned char block[64];
        std::memcpy(block, source, 64);
        std::memcpy(to, block, 64);
    }
    std::memcpy(to, source, count);
}

MMRESULT mmioAdvance(HMMIO mmio, LPMMIOINFO info, UINT flags) {
    if (!mmio) return MMSYSERR_INVALHANDLE;
    if (flags != MMIO_READ) return MMSYSERR_INVALPARAM;  // read only
    if (info) {
        if (!mmio->OwnsNext(info)) return MMSYSERR_INVALPARAM;
        mmio->pchNext = info->pchNext;
    }
    MMRESULT r = mmio->RefillAt(mmio->Position());
    if (info) mmio->Fill(info);
    return r;
}
