// The manager's state, its start-up and shutdown, handle lookup and error
// reporting. A handle resolves through apBySN, indexed by serial number; since
// serial numbers are unique this is exactly the record a walk of the handle's
// list would find.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "platform/dos/farheap.h"
#include <initializer_list>
#include "vm/vm_internal.h"

namespace {
constexpr uint16_t VM_DEFAULT_PAGE_SIZE = 2048;  // before the first vm_init
constexpr uint16_t VM_EMS_PAGE = 16384;          // bytes of an EMS page
constexpr char VM_ERR_PREFIX[] = "DED_Uva ERR=";
constexpr char VM_MODULE[] = "vm_dos";
constexpr int VM_TEXT_SIZE = 160;                // error texts are short
}  // namespace

uint16_t wInit = 0;
uint16_t wPageSize = VM_DEFAULT_PAGE_SIZE;
uint16_t wPagesPerEms = VM_EMS_PAGE / VM_DEFAULT_PAGE_SIZE;
uint32_t dwMemLimit = 0;
uint32_t dwMemUsed = 0;
uint16_t wLastSN = 0;
uint32_t dwClock = 0;
VmIndex* pMoveList = nullptr;
VmIndex* pFixList = nullptr;
VmErrorHandler pfnError = nullptr;
// All stores closed at program start: a fatal end before the first set-up
// releases nothing.
VMxmsStore VMxms = {};
VMemsStore VMems = {.wHandle = -1, .pFrame = {}, .wPages = 0, .map = {}, .bRefused = 0};
VMdiskStore VMdisk = {.wHandle = -1, .szPath = {}, .map = {}};
VmIndex* apBySN[VM_MAX_SN + 1] = {};
VmIndex* pUseOldest = nullptr;
VmIndex* pUseNewest = nullptr;

static bool ValidPageK(uint8_t k) { return k == 1 || k == 2 || k == 4 || k == 8 || k == 16; }

// The start-up memory test: one block of wMinPara paragraphs (16-bit) must
// be obtainable, and is given back at once.
static bool MemoryTestPasses(uint16_t wMinPara) {
    uint16_t bytes = uint16_t(wMinPara * 16u);
    if (bytes <= wPageSize) return true;
    void* block = far_alloc(bytes);
    if (!block) return false;
    far_free(block);
    return true;
}

int16_t vm_init(uint16_t wMinPara, uint16_t wMaxPara, uint16_t wFlags, uint8_t bPageK,
                VmErrorHandler handler) {
    if (wInit == 1) return 1;
    pfnError = handler;
    if (!ValidPageK(bPageK)) {
        ReportError(VME_PARAM, nullptr);
        return 1;
    }
    wPageSize = uint16_t(bPageK * 1024u);
    wPagesPerEms = uint16_t(VM_EMS_PAGE / wPageSize);
    wInit = 0;
    dwMemLimit = 0;
    dwMemUsed = 0;
    wLastSN = 0;
    dwClock = 0;
    assert(!pMoveList && !pFixList);
    pMoveList = pFixList = nullptr;
    if (!MemoryTestPasses(wMinPara)) {
        ReportError(VME_MEMORY, nullptr);
        return 1;
    }
    dwMemLimit = wMaxPara ? uint32_t(wMaxPara) * 16u : VM_NO_LIMIT;
    OpenXmsStore(wFlags);
    OpenEmsStore(wFlags);
    OpenDiskStore(wFlags);
    wInit = 1;
    return 0;
}

void vm_term() {
    if (wInit == 1) CloseStores();
    wInit = 0;
}

void vm_reset() {
    FreeHeap();
    EmptyStores();
}

uint16_t vm_pageSize() { return wPageSize; }

uint16_t vm_pageRoom() {
    if (wInit == 0) return 0;
    uint32_t records = 0;
    for (VmIndex* list : {pMoveList, pFixList})
        for (VmIndex* p = list; p; p = p->pNext) ++records;
    // A buffer is taken while dwMemUsed + wPageSize stays below the ceiling,
    // and the heap must hold the records at their host size beside the buffers.
    uint64_t ceiling = dwMemLimit;
    uint64_t heap = far_capacity();
    uint64_t byCeiling = ceiling > uint64_t(records) * VM_INDEX_COST
                             ? (ceiling - 1 - uint64_t(records) * VM_INDEX_COST) / wPageSize
                             : 0;
    uint64_t byHeap = heap > uint64_t(records) * sizeof(VmIndex)
                          ? (heap - uint64_t(records) * sizeof(VmIndex)) / wPageSize
                          : 0;
    uint64_t room = byCeiling < byHeap ? byCeiling : byHeap;
    return uint16_t(room > 0xFFFF ? 0xFFFF : room);
}

VmIndex* FindIndexByWalk(VmHandle handle) {
    uint16_t sn = HandleSN(handle);
    for (VmIndex* p = IsFixHandle(handle) ? pFixList : pMoveList; p; p = p->pNext)
        if (p->wSN == sn) return p;
    return nullptr;
}

[[noreturn]] void FatalEnd() {
    CloseStores();
    std::exit(255);
}

int16_t ReportError(int16_t code, const char* message) {
    if (pfnError) {
        char text[VM_TEXT_SIZE + 32];  // the prefix and the code ahead of a message
        std::snprintf(text, sizeof text, "%s%d:%s", VM_ERR_PREFIX, code,
                      message ? message : "(null)");
        int16_t answer = pfnError(code, text);
        if (code < VME_INTERNAL && answer != 0) return answer;
    } else if (code < VME_INTERNAL) {
        return 0;
    }
    FatalEnd();
}

void InternalError(int site, const char* text) {
    char message[VM_TEXT_SIZE];
    std::snprintf(message, sizeof message, "ZOVUV internal error: %s(%d) %s", VM_MODULE, site,
                  text);
    ReportError(VME_INTERNAL, message);
}

// Releases one record's buffer and the record itself, keeping dwMemUsed.
static void ReleaseRecord(VmIndex* p) {
    if (p->wFlag & IX_RESIDENT) {
        UseListRemove(p);
        far_free(p->pPage);
        dwMemUsed -= wPageSize;
    }
    apBySN[p->wSN] = nullptr;
    far_free(p);
    dwMemUsed -= VM_INDEX_COST;
}

void FreeHeap() {
    for (VmIndex* list : {pMoveList, pFixList}) {
        for (VmIndex* p = list; p;) {
            VmIndex* next = p->pNext;
            ReleaseRecord(p);
            p = next;
        }
    }
    pMoveList = pFixList = nullptr;
    ClearFixTracking();
    assert(!pUseOldest && !pUseNewest);
}

void CloseStores() {
    FreeHeap();
    ReleaseStores();
}
