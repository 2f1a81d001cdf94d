// Resource lookup, strings, icons and painting.
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <map>

#include "platform/framework/internal.h"
#include "platform/kernel/resources.h"

namespace framework::detail {

namespace {

// The module the framework reads: the running program's, whose table it was given at start-up.
HINSTANCE__* const programModule =
    reinterpret_cast<HINSTANCE__*>(static_cast<std::uintptr_t>(0x400000));

// The bytes of resource `id` of `type`, at least `minSize` of them; null when there is none.
const void* FindData(UINT id, LPCWSTR type, DWORD minSize, DWORD* size = nullptr) {
    if (id > 0xFFFF) return nullptr;
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(static_cast<WORD>(id)), type);
    if (!found) return nullptr;
    DWORD bytes = SizeofResource(nullptr, found);
    HGLOBAL loaded = LoadResource(nullptr, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data || bytes < minSize) return nullptr;
    if (size) *size = bytes;
    return data;
}

}  // namespace

const DialogTemplate* FindDialogTemplate(UINT id) {
    return static_cast<const DialogTemplate*>(FindData(id, RT_DIALOG, sizeof(DialogTemplate)));
}

const IconGroup* FindIconGroup(UINT id) {
    return static_cast<const IconGroup*>(FindData(id, RT_GROUP_ICON, sizeof(IconGroup)));
}

QImage IconImageToQImage(const IconImage& image) {
    QImage out(image.width, image.height, QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    for (int y = 0; y < image.height; ++y) {
        const char* row = image.rows[y];
        for (int x = 0; x < image.width && row[x]; ++x) {
            char c = row[x];
            int index = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (index >= 0) out.setPixel(x, y, 0xFF000000u | image.palette[index]);
        }
    }
    return out;
}

void AddScaledIcon(QIcon& out, HICON icon) {
    if (!icon) return;
    // The small image as it is; the large one up to four times (128 pixels): every size is
    // drawn from one image only, and the window system is handed a few sizes, not dozens.
    if (!icon->small.isNull()) out.addPixmap(QPixmap::fromImage(icon->small));
    if (icon->big.isNull()) return;
    for (int scale = 1; scale <= 4; ++scale)
        out.addPixmap(QPixmap::fromImage(icon->big.scaled(
            icon->big.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
}

QPixmap IconPixmap(HICON icon, const QWidget* widget) {
    if (!icon) return {};
    const qreal ratio = widget ? widget->devicePixelRatioF() : qApp->devicePixelRatio();
    // The whole-pixel scale at or above the screen's, brought down to it smoothly when the
    // screen's is fractional.
    const int scale = std::clamp(static_cast<int>(std::ceil(ratio - 0.01)), 1, 8);
    QImage image =
        icon->big.scaled(icon->big.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const QSize device = (QSizeF(icon->big.size()) * ratio).toSize();
    if (image.size() != device)
        image = image.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

}  // namespace framework::detail

using namespace framework::detail;

BOOL CString::LoadString(UINT id) {
    m_text.clear();
    DWORD size = 0;
    const auto* text = static_cast<const WCHAR*>(FindData(id, RT_STRING, 0, &size));
    if (text) m_text.assign(text, size / sizeof(WCHAR));
    return m_text.empty() ? FALSE : TRUE;
}

HINSTANCE AfxFindResourceHandle(LPCWSTR, LPCWSTR) { return programModule; }

// Icons are shared: loaded once per group and never destroyed.
HICON LoadIconW(HINSTANCE module, LPCWSTR name) {
    if (module != programModule || !IS_INTRESOURCE(name)) return nullptr;
    UINT id = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name));
    // Kept for the whole run (never destroyed, even at exit), as the shared icons are.
    static auto& loaded = *new std::map<UINT, HICON__*>;
    if (auto it = loaded.find(id); it != loaded.end()) return it->second;
    const framework::IconGroup* group = FindIconGroup(id);
    if (!group) return nullptr;
    auto* icon = new HICON__;
    for (std::size_t i = 0; i < group->imageCount; ++i) {
        const framework::IconImage& image = group->images[i];
        if (image.width == 32) icon->big = IconImageToQImage(image);
        if (image.width == 16) icon->small = IconImageToQImage(image);
    }
    if (icon->small.isNull()) icon->small = icon->big.scaled(16, 16);
    if (icon->big.isNull()) icon->big = icon->small.scaled(32, 32);
    loaded[id] = icon;
    return icon;
}

int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXICON:
        case SM_CYICON:
            return 32;
        default:
            return 0;
    }
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
    if (!dc || !icon) return FALSE;
    if (auto* automation = framework::CurrentAutomation()) automation->IconDrawn(dc, x, y, icon);
    if (dc->painter) dc->painter->drawImage(x, y, icon->big);
    return TRUE;
}

// Inside the dialog's paint event the context paints the window; elsewhere (a minimised
// window is never exposed) it paints an off-screen image of the client area.
CPaintDC::CPaintDC(CWnd* window) : m_hWnd(window ? window->m_hWnd : nullptr) {
    auto* dc = new HDC__;
    RECT r{0, 0, 0, 0};
    ::GetClientRect(m_hWnd, &r);
    if (CurrentPaintPainter()) {
        dc->painter = CurrentPaintPainter();
    } else {
        dc->image =
            QImage(std::max<LONG>(1, r.right), std::max<LONG>(1, r.bottom), QImage::Format_ARGB32);
        dc->image.fill(Qt::transparent);
        dc->own = std::make_unique<QPainter>(&dc->image);
        dc->painter = dc->own.get();
    }
    m_hDC = dc;
    m_ps.hdc = dc;
    m_ps.fErase = TRUE;
    m_ps.rcPaint = r;
}

CPaintDC::~CPaintDC() { delete m_hDC; }
