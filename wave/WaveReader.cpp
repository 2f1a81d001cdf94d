#include "wave/WaveReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "platform/kernel/resources.h"
#include "platform/winmm/mmio.h"

namespace {

constexpr FOURCC kWave = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC kFmt = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');

// Copies a run from the I/O buffer. glibc's memcpy hands large runs to `rep movsb`, which some
// CPUs run ten times slower when the destination lies just past the source modulo 4 KiB (as a
// staging block and an I/O buffer can); there the run goes in 64-byte vector moves instead.
void copyRun(BYTE* destination, const char* source, std::size_t n) {
    const auto gap =
        (reinterpret_cast<std::uintptr_t>(destination) - reinterpret_cast<std::uintptr_t>(source)) &
        4095;
    if (gap == 0 || gap >= 64) {
        std::memcpy(destination, source, n);
        return;
    }
    for (; n >= 64; n -= 64, destination += 64, source += 64) {
        unsigned char block[64];
        std::memcpy(block, source, 64);
        std::memcpy(destination, block, 64);
    }
    std::memcpy(destination, source, n);
}

void freeFormat(WAVEFORMATEX*& record) {
    delete[] reinterpret_cast<BYTE*>(record);
    record = nullptr;
}

}  // namespace

WaveReader::WaveReader()
    : m_pwfx(nullptr),
      m_hmmio(nullptr),
      m_ckData{},
      m_ckRiff{},
      m_dwDataSize(0),
      m_pMemoryFile(nullptr),
      m_bDataFound(false) {}

WaveReader::~WaveReader() {
    Close();
    freeFormat(m_pwfx);
}

void WaveReader::CloseFile() {
    if (m_hmmio) mmioClose(m_hmmio, 0);
    m_hmmio = nullptr;
    // The memory file read this block; it is closed now.
    delete[] m_pMemoryFile;
    m_pMemoryFile = nullptr;
    m_bDataFound = false;
}

HRESULT WaveReader::Open(LPCWSTR path) {
    if (!path) return E_INVALIDARG;
    std::lock_guard lock(m_lock);

    CloseFile();
    freeFormat(m_pwfx);

    m_hmmio = mmioOpenW(path, nullptr, MMIO_ALLOCBUF | MMIO_READ);
    if (!m_hmmio) {
        HRSRC resource = FindResourceW(nullptr, path, u"WAVE");
        if (!resource) resource = FindResourceW(nullptr, path, u"WAV");
        if (!resource) return E_FAIL;
        HGLOBAL loaded = LoadResource(nullptr, resource);
        if (!loaded) return E_FAIL;
        DWORD size = SizeofResource(nullptr, resource);
        if (size == 0 || size > static_cast<DWORD>(std::numeric_limits<LONG>::max())) return E_FAIL;
        const void* bytes = LockResource(loaded);
        if (!bytes) return E_FAIL;

        m_pMemoryFile = new (std::nothrow) BYTE[size];
        if (!m_pMemoryFile) return E_FAIL;
        std::memcpy(m_pMemoryFile, bytes, size);
        MMIOINFO info{};
        info.fccIOProc = FOURCC_MEM;
        info.cchBuffer = static_cast<LONG>(size);
        info.pchBuffer = reinterpret_cast<HPSTR>(m_pMemoryFile);
        m_hmmio = mmioOpenW(nullptr, &info, MMIO_ALLOCBUF | MMIO_READ);
        if (!m_hmmio) {
            CloseFile();
            return E_FAIL;
        }
    }

    HRESULT hr = ParseHeader();
    if (FAILED(hr)) {
        CloseFile();
        return hr;
    }
    hr = Rewind();
    if (FAILED(hr)) return hr;
    m_dwDataSize = m_ckData.cksize;
    return hr;
}

HRESULT WaveReader::ParseHeader() {
    m_pwfx = nullptr;

    if (mmioDescend(m_hmmio, &m_ckRiff, nullptr, 0) != 0) return E_FAIL;
    if (m_ckRiff.ckid != FOURCC_RIFF || m_ckRiff.fccType != kWave) return E_FAIL;

    MMCKINFO ckFmt{};
    ckFmt.ckid = kFmt;
    if (mmioDescend(m_hmmio, &ckFmt, &m_ckRiff, MMIO_FINDCHUNK) != 0) return E_FAIL;
    if (ckFmt.cksize < sizeof(PCMWAVEFORMAT)) return E_FAIL;

    PCMWAVEFORMAT pcm;
    if (mmioRead(m_hmmio, reinterpret_cast<HPSTR>(&pcm), sizeof(pcm)) != sizeof(pcm)) return E_FAIL;
    // Clients divide by the frame size.
    if (pcm.wf.nBlockAlign == 0) return E_FAIL;

    // The extension count and bytes come only from inside the chunk: a 16- or 17-byte chunk
    // has none, and a count larger than the chunk holds is cut to what it holds.
    WORD count = 0;
    if (pcm.wf.wFormatTag != WAVE_FORMAT_PCM && ckFmt.cksize >= sizeof(WAVEFORMATEX)) {
        if (mmioRead(m_hmmio, reinterpret_cast<HPSTR>(&count), sizeof(count)) != sizeof(count))
            return E_FAIL;
        DWORD room = ckFmt.cksize - sizeof(WAVEFORMATEX);
        if (count > room) count = static_cast<WORD>(room);
    }

    auto* record = new (std::nothrow) BYTE[sizeof(WAVEFORMATEX) + count];
    if (!record) return E_FAIL;
    m_pwfx = reinterpret_cast<WAVEFORMATEX*>(record);
    std::memcpy(record, &pcm, sizeof(pcm));
    m_pwfx->cbSize = count;
    if (count > 0 &&
        mmioRead(m_hmmio, reinterpret_cast<HPSTR>(record + sizeof(WAVEFORMATEX)), count) != count) {
        freeFormat(m_pwfx);
        return E_FAIL;
    }

    if (mmioAscend(m_hmmio, &ckFmt, 0) != 0) {
        freeFormat(m_pwfx);
        return E_FAIL;
    }
    return S_OK;
}

// Finds the data chunk afresh, cuts its size to the bytes the file holds (recordings cut
// short, placeholder sizes), and places the position skip bytes into it (at most its end).
HRESULT WaveReader::FindData(DWORD skip) {
    m_bDataFound = false;
    if (mmioSeek(m_hmmio, static_cast<LONG>(m_ckRiff.dwDataOffset + 4), SEEK_SET) == -1)
        return E_FAIL;
    m_ckData.ckid = kData;
    if (mmioDescend(m_hmmio, &m_ckData, &m_ckRiff, MMIO_FINDCHUNK) != 0) return E_FAIL;

    // A file too long for the seek offsets has an end we cannot ask for: its size stands.
    constexpr LONG kLongMax = std::numeric_limits<LONG>::max();
    LONG end = mmioSeek(m_hmmio, 0, SEEK_END);
    if (end != -1 && end < kLongMax) {
        std::int64_t present = std::max<std::int64_t>(0, std::int64_t{end} - m_ckData.dwDataOffset);
        if (m_ckData.cksize > present) m_ckData.cksize = static_cast<DWORD>(present);
    }

    // Offsets are LONGs: past 2 GiB the position is reached in steps from the data's start.
    skip = std::min(skip, m_ckData.cksize);
    if (m_ckData.dwDataOffset > static_cast<DWORD>(kLongMax) ||
        mmioSeek(m_hmmio, static_cast<LONG>(m_ckData.dwDataOffset), SEEK_SET) == -1)
        return E_FAIL;
    for (DWORD left = skip; left > 0;) {
        LONG step = static_cast<LONG>(std::min<DWORD>(left, kLongMax));
        if (mmioSeek(m_hmmio, step, SEEK_CUR) == -1) return E_FAIL;
        left -= static_cast<DWORD>(step);
    }
    m_ckData.cksize -= skip;
    m_bDataFound = true;
    return S_OK;
}

HRESULT WaveReader::Rewind() {
    std::lock_guard lock(m_lock);
    if (!m_hmmio) return CO_E_NOTINITIALIZED;
    return FindData(0);
}

HRESULT WaveReader::Read(BYTE* destination, DWORD bytes, DWORD* read) {
    std::lock_guard lock(m_lock);
    if (!m_hmmio) return CO_E_NOTINITIALIZED;
    if (!destination || !read) return E_INVALIDARG;
    *read = 0;
    // Open found no data chunk, or the last Rewind or seek failed: nothing to deliver.
    if (!m_bDataFound) return E_FAIL;

    MMIOINFO info;
    if (mmioGetInfo(m_hmmio, &info, 0) != 0) return E_FAIL;

    const DWORD n = std::min(bytes, m_ckData.cksize);
    DWORD done = 0;
    HRESULT hr = S_OK;
    bool endOfFile = false;
    while (done < n) {
        const DWORD wanted = std::min<DWORD>(n - done, std::numeric_limits<LONG>::max());
        if (info.pchNext == info.pchEndRead && wanted >= static_cast<DWORD>(info.cchBuffer)) {
            // A buffer's worth or more: mmioRead takes it from the file straight into the
            // destination instead of through the buffer. A short read (the end of the file, or
            // a failure) falls through to the refill below, which tells the two apart.
            if (mmioSetInfo(m_hmmio, &info, 0) != 0) {
                hr = E_FAIL;
                break;
            }
            const LONG got = mmioRead(m_hmmio, reinterpret_cast<HPSTR>(destination + done),
                                      static_cast<LONG>(wanted));
            mmioGetInfo(m_hmmio, &info, 0);  // cannot fail on an open handle
            if (got > 0) done += static_cast<DWORD>(got);
            if (got == static_cast<LONG>(wanted)) continue;
        }
        if (info.pchNext == info.pchEndRead) {
            if (mmioAdvance(m_hmmio, &info, MMIO_READ) != 0) {
                hr = E_FAIL;
                break;
            }
            if (info.pchNext == info.pchEndRead) {
                endOfFile = true;
                break;
            }
        }
        DWORD run =
            static_cast<DWORD>(std::min<std::ptrdiff_t>(info.pchEndRead - info.pchNext, n - done));
        copyRun(destination + done, info.pchNext, run);
        info.pchNext += run;
        done += run;
    }
    // The file shrank under us: what is left of the chunk is gone.
    m_ckData.cksize = endOfFile ? 0 : m_ckData.cksize - done;

    if (mmioSetInfo(m_hmmio, &info, 0) != 0) {
        m_bDataFound = false;  // position unknown until the next Rewind or seek
        return E_FAIL;
    }
    *read = done;
    return hr;
}

// Clamps: a sample past the last frame leaves the position at the end of the data.
HRESULT WaveReader::SeekToSample(DWORD sample) {
    std::lock_guard lock(m_lock);
    if (!m_hmmio) return CO_E_NOTINITIALIZED;
    if (!m_pwfx) return E_FAIL;
    std::uint64_t bytes = std::uint64_t{sample} * m_pwfx->nBlockAlign;
    return FindData(static_cast<DWORD>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu)));
}

DWORD WaveReader::GetDataSize() {
    std::lock_guard lock(m_lock);
    return m_dwDataSize;
}

WAVEFORMATEX* WaveReader::GetFormat() {
    std::lock_guard lock(m_lock);
    return m_pwfx;
}

HRESULT WaveReader::Close() {
    std::lock_guard lock(m_lock);
    CloseFile();
    return S_OK;
}

std::u16string WaveReader::GetOpenFailure() {
    std::lock_guard lock(m_lock);
    return m_strOpenFailure;
}

bool WaveReader::DataEndedEarly() {
    std::lock_guard lock(m_lock);
    return m_bDataEndedEarly;
}
