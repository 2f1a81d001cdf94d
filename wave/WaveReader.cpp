#include "wave/WaveReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "platform/additions/additions.h"

namespace {

constexpr FOURCC kWave = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC kFmt = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');

constexpr LONG kLongMax = std::numeric_limits<LONG>::max();

// The file's length, found by seeks alone: offsets are LONGs, so past 2 GiB the end is walked
// back from in steps. The largest value when the file lies beyond what seeks reach.
std::int64_t fileLength(HMMIO mmio) {
    LONG at = mmioSeek(mmio, 0, SEEK_END);
    if (at == -1) return std::numeric_limits<std::int64_t>::max();
    std::int64_t walked = 0;
    while (at == kLongMax) {
        at = mmioSeek(mmio, -kLongMax, SEEK_CUR);
        if (at == -1) return std::numeric_limits<std::int64_t>::max();
        walked += kLongMax;
    }
    return walked + at;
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
      m_bDataFound(false),
      m_bDataOpened(false),
      m_dwPosition(0) {}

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
    m_bDataOpened = false;
}

HRESULT WaveReader::Open(LPCWSTR path) {
    std::lock_guard lock(m_lock);
    if (!path) {
        m_strOpenFailure = TEXT("no path");
        return E_INVALIDARG;
    }
    m_strOpenFailure.clear();
    m_bDataEndedEarly = false;

    CloseFile();
    freeFormat(m_pwfx);

    MMIOINFO fileInfo{};
    WideString name(path);  // the platform's open takes a writable name
    m_hmmio = mmioOpenW(name.data(), &fileInfo, MMIO_ALLOCBUF | MMIO_READ);
    if (!m_hmmio) {
        // The file's own reason stands unless a resource of that name is found.
        const WideString fileFailure = MmioOpenFailureText(fileInfo);
        HRSRC resource = FindResourceW(nullptr, path, TEXT("WAVE"));
        if (!resource) resource = FindResourceW(nullptr, path, TEXT("WAV"));
        if (!resource) return Refuse(fileFailure);
        HGLOBAL loaded = LoadResource(nullptr, resource);
        if (!loaded) return Refuse(TEXT("the resource cannot be loaded"));
        DWORD size = SizeofResource(nullptr, resource);
        if (size == 0) return Refuse(TEXT("the resource is empty"));
        if (size > static_cast<DWORD>(kLongMax)) return Refuse(TEXT("the resource is too large"));
        const void* bytes = LockResource(loaded);
        if (!bytes) return Refuse(TEXT("the resource cannot be loaded"));

        m_pMemoryFile = new (std::nothrow) BYTE[size];
        if (!m_pMemoryFile) return Refuse(ErrnoText(ENOMEM));
        std::memcpy(m_pMemoryFile, bytes, size);
        MMIOINFO info{};
        info.fccIOProc = FOURCC_MEM;
        info.cchBuffer = static_cast<LONG>(size);
        info.pchBuffer = reinterpret_cast<HPSTR>(m_pMemoryFile);
        m_hmmio = mmioOpenW(nullptr, &info, MMIO_ALLOCBUF | MMIO_READ);
        if (!m_hmmio) {
            CloseFile();
            return Refuse(TEXT("the resource cannot be opened"));
        }
    }

    HRESULT hr = ParseHeader();
    if (FAILED(hr)) {
        CloseFile();
        return hr;
    }
    hr = FindData(0, true);
    if (FAILED(hr)) return hr;
    m_dwDataSize = m_ckData.cksize;
    m_bDataOpened = true;
    return hr;
}

HRESULT WaveReader::Refuse(WideString why) {
    m_strOpenFailure = std::move(why);
    return E_FAIL;
}

// Whether a found chunk's header lies inside the RIFF chunk: the system's search may walk on
// past its parent's end.
bool WaveReader::InsideRiff(const MMCKINFO& ck) const {
    const std::int64_t riffEnd = std::int64_t{m_ckRiff.dwDataOffset} + m_ckRiff.cksize;
    return ck.dwDataOffset >= m_ckRiff.dwDataOffset + 4 + 8 && ck.dwDataOffset <= riffEnd;
}

HRESULT WaveReader::ParseHeader() {
    m_pwfx = nullptr;

    constexpr WCHAR kNotWave[] = TEXT("not a RIFF WAVE file");
    constexpr WCHAR kCut[] = TEXT("the format chunk is cut short by the end of the file");
    if (mmioDescend(m_hmmio, &m_ckRiff, nullptr, 0) != 0) return Refuse(kNotWave);
    if (m_ckRiff.ckid != FOURCC_RIFF || m_ckRiff.fccType != kWave) return Refuse(kNotWave);
    // A recorder that streams writes 0 until it knows the size: like a size too large, the
    // chunks run to the end of the file.
    if (m_ckRiff.cksize == 0) m_ckRiff.cksize = 0xFFFFFFFFu;
    // A size past the file (a placeholder, a recording cut short) ends at the file's end, and
    // at 4 GiB: the chunk searches below must not meet a parent whose end wraps.
    std::int64_t length = fileLength(m_hmmio);
    if (length < std::int64_t{m_ckRiff.dwDataOffset} + 4) length = 0xFFFFFFFF;  // seeks gave none
    const std::int64_t end = std::min<std::int64_t>(
        {std::int64_t{m_ckRiff.dwDataOffset} + m_ckRiff.cksize, length, 0xFFFFFFFF});
    m_ckRiff.cksize = static_cast<DWORD>(std::max<std::int64_t>(end - m_ckRiff.dwDataOffset, 4));
    if (mmioSeek(m_hmmio, static_cast<LONG>(m_ckRiff.dwDataOffset + 4), SEEK_SET) == -1)
        return Refuse(kNotWave);

    MMCKINFO ckFmt{};
    ckFmt.ckid = kFmt;
    if (mmioDescend(m_hmmio, &ckFmt, &m_ckRiff, MMIO_FINDCHUNK) != 0 || !InsideRiff(ckFmt))
        return Refuse(TEXT("no format chunk"));
    if (ckFmt.cksize < sizeof(PCMWAVEFORMAT))
        return Refuse(TEXT("format refused: a format chunk of ") +
                      WideFromUtf8(std::to_string(ckFmt.cksize)) + TEXT(" bytes, fewer than 16"));

    PCMWAVEFORMAT pcm;
    if (mmioRead(m_hmmio, reinterpret_cast<HPSTR>(&pcm), sizeof(pcm)) != sizeof(pcm))
        return Refuse(kCut);
    // Clients divide by the frame size.
    if (pcm.wf.nBlockAlign == 0) return Refuse(TEXT("format refused: block align 0"));

    // The extension count and bytes come only from inside the chunk: a 16- or 17-byte chunk
    // has none, and a count larger than the chunk holds is cut to what it holds.
    WORD count = 0;
    if (pcm.wf.wFormatTag != WAVE_FORMAT_PCM && ckFmt.cksize >= sizeof(WAVEFORMATEX)) {
        if (mmioRead(m_hmmio, reinterpret_cast<HPSTR>(&count), sizeof(count)) != sizeof(count))
            return Refuse(kCut);
        DWORD room = ckFmt.cksize - sizeof(WAVEFORMATEX);
        if (count > room) count = static_cast<WORD>(room);
    }

    auto* record = new (std::nothrow) BYTE[sizeof(WAVEFORMATEX) + count];
    if (!record) return Refuse(ErrnoText(ENOMEM));
    m_pwfx = reinterpret_cast<WAVEFORMATEX*>(record);
    std::memcpy(record, &pcm, sizeof(pcm));
    m_pwfx->cbSize = count;
    if (count > 0 &&
        mmioRead(m_hmmio, reinterpret_cast<HPSTR>(record + sizeof(WAVEFORMATEX)), count) != count) {
        freeFormat(m_pwfx);
        return Refuse(kCut);
    }

    if (mmioAscend(m_hmmio, &ckFmt, 0) != 0) {
        freeFormat(m_pwfx);
        return Refuse(TEXT("the format chunk runs past 2 GiB"));
    }
    return S_OK;
}

// Finds the data chunk afresh, cuts its size to the bytes the file holds (recordings cut
// short, placeholder sizes: 0 or too large), and places the position skip bytes into it (at most
// its end). Once open, the data never grows past what Open found, and a file that shrank or lost
// its data chunk ends the data early.
HRESULT WaveReader::FindData(DWORD skip, bool opening) {
    m_bDataFound = false;
    if (mmioSeek(m_hmmio, static_cast<LONG>(m_ckRiff.dwDataOffset + 4), SEEK_SET) == -1)
        return opening ? Refuse(TEXT("no data chunk")) : E_FAIL;
    const bool opened = !opening && m_bDataOpened;
    const DWORD openedAt = m_ckData.dwDataOffset;
    m_ckData.ckid = kData;
    if (mmioDescend(m_hmmio, &m_ckData, &m_ckRiff, MMIO_FINDCHUNK) != 0 || !InsideRiff(m_ckData)) {
        if (opened) DataEndsAt(0);
        return opening ? Refuse(TEXT("no data chunk")) : E_FAIL;
    }
    if (opened && m_ckData.dwDataOffset != openedAt) {
        // Another file's layout: what was opened is gone.
        m_ckData.dwDataOffset = openedAt;
        DataEndsAt(0);
        return E_FAIL;
    }
    if (m_ckData.dwDataOffset > static_cast<DWORD>(kLongMax)) {
        return opening ? Refuse(TEXT("the data chunk starts past 2 GiB")) : E_FAIL;
    }

    const std::int64_t present =
        std::max<std::int64_t>(0, fileLength(m_hmmio) - m_ckData.dwDataOffset);
    // 0 is a streaming recorder's placeholder, as a size too large is.
    if (m_ckData.cksize == 0 || m_ckData.cksize > present)
        m_ckData.cksize = static_cast<DWORD>(std::min<std::int64_t>(present, 0xFFFFFFFFu));
    if (opened) {
        if (m_ckData.cksize < m_dwDataSize) DataEndsAt(m_ckData.cksize);
        m_ckData.cksize = std::min(m_ckData.cksize, m_dwDataSize);
    }

    // Offsets are LONGs: past 2 GiB the position is reached in steps from the data's start.
    skip = std::min(skip, m_ckData.cksize);
    if (mmioSeek(m_hmmio, static_cast<LONG>(m_ckData.dwDataOffset), SEEK_SET) == -1)
        return opening ? Refuse(TEXT("no data chunk")) : E_FAIL;
    for (DWORD left = skip; left > 0;) {
        LONG step = static_cast<LONG>(std::min<DWORD>(left, kLongMax));
        if (mmioSeek(m_hmmio, step, SEEK_CUR) == -1) return E_FAIL;
        left -= static_cast<DWORD>(step);
    }
    m_ckData.cksize -= skip;
    m_dwPosition = skip;
    m_bDataFound = true;
    return S_OK;
}

void WaveReader::DataEndsAt(DWORD bytes) {
    if (bytes >= m_dwDataSize) return;
    m_dwDataSize = bytes;
    m_dwDataInFile = bytes;
    m_bDataEndedEarly = true;
}

HRESULT WaveReader::Rewind() {
    std::lock_guard lock(m_lock);
    if (!m_hmmio) return CO_E_NOTINITIALIZED;
    return FindData(0, false);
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
        const DWORD wanted = std::min<DWORD>(n - done, kLongMax);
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
        mmioCopyOut(destination + done, info.pchNext, run);
        info.pchNext += run;
        done += run;
    }
    m_dwPosition += done;
    if (endOfFile) {
        // The file shrank under us: the data ends where the file did.
        m_ckData.cksize = 0;
        DataEndsAt(m_dwPosition);
    } else {
        m_ckData.cksize -= done;
    }

    if (mmioSetInfo(m_hmmio, &info, 0) != 0) {
        m_bDataFound = false;  // position unknown until the next Rewind or seek
        return E_FAIL;
    }
    if (endOfFile && m_bDataEndedEarly) {
        // Where the file's data ends now: the end met may lie well past it, when the file was
        // cut under what had been read ahead. Nothing is read past here until a seek.
        const std::int64_t left = fileLength(m_hmmio) - std::int64_t{m_ckData.dwDataOffset};
        m_dwDataInFile = static_cast<DWORD>(std::clamp<std::int64_t>(left, 0, m_dwDataSize));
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
    return FindData(static_cast<DWORD>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu)), false);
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

WideString WaveReader::GetOpenFailure() {
    std::lock_guard lock(m_lock);
    return m_strOpenFailure;
}

bool WaveReader::DataEndedEarly() {
    std::lock_guard lock(m_lock);
    return m_bDataEndedEarly;
}

DWORD WaveReader::GetDataInFile() {
    std::lock_guard lock(m_lock);
    return m_bDataEndedEarly ? m_dwDataInFile : m_dwDataSize;
}
