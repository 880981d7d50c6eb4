// The boot services, runtime services and PCD protocol the board hands to an image. Each
// is an EFIAPI host function published through the service registry; each call is traced.
#include "Board/FirmwareServices.h"

#include <cstdio>
#include <cstring>

#include "Board/Board.h"
#include "Protocol/Pcd.h"
#include "Text/FirmwareText.h"

namespace reservemem {

namespace {

// Implements the UEFI services an image can call and fills the boot services, runtime services and
// PCD protocol tables with them. A service finds its board through Board::Current(), since its
// fixed EFIAPI signature has no room for a context argument. It notes the call, checks its
// arguments where it needs to, and hands the work to a part of the board such as the memory map,
// the pool, the handles, the variables or the PCDs. Noting comes before checking, so refused calls
// are noted too. The Fill functions publish the services through the board's registry, with an
// EFI_UNSUPPORTED stub for the rest.
Board &Traced(const char *Name) {
  Board &B = Board::Current();
  B.NoteCall(TraceKind::Service, Name);
  return B;
}

// Detail() names what the call asked for; it is worked out only while a trace is kept.
template <typename DetailFn>
Board &Traced(const char *Name, DetailFn &&Detail) {
  Board &B = Board::Current();
  B.NoteCall(TraceKind::Service, Name, Detail);
  return B;
}

// Callers note the call before they check Protocol, so a null pointer has to give readable text
// here instead of being followed.
std::string GuidDetail(const EFI_GUID *Guid) { return Guid == nullptr ? "NULL" : GuidToString(*Guid); }

std::string VariableDetail(const CHAR16 *Name) { return Ucs2ToAscii(Name, kShownUcs2Length); }

// Works like Traced, but files the call under the protocol kind, which keeps PCD protocol calls
// apart from boot and runtime services.
Board &TracedProtocol(const char *Name) {
  Board &B = Board::Current();
  B.NoteCall(TraceKind::Protocol, Name);
  return B;
}

EFI_TPL EFIAPI RaiseTpl(EFI_TPL NewTpl) {
  Board &B = Traced("RaiseTPL");
  // The old level is read before SetTpl replaces it; the image passes it back to RestoreTPL later.
  EFI_TPL Old = B.CurrentTpl();
  B.SetTpl(NewTpl);
  return Old;
}

VOID EFIAPI RestoreTpl(EFI_TPL OldTpl) { Traced("RestoreTPL").SetTpl(OldTpl); }

EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS *Memory) {
  // The detail is built before the allocation, so it shows the address the caller asked for and
  // not the one it got. The unsigned cast sends negative and too large types to "?" instead of
  // indexing past the three names.
  Board &B = Traced("AllocatePages", [&] {
    static const char *const Types[] = {"AllocateAnyPages", "AllocateMaxAddress", "AllocateAddress"};
    char Detail[96];
    std::snprintf(Detail, sizeof(Detail), "%s 0x%llx x%llu", static_cast<unsigned>(Type) < 3 ? Types[Type] : "?",
                  static_cast<unsigned long long>(Memory != nullptr ? *Memory : 0),
                  static_cast<unsigned long long>(Pages));
    return std::string(Detail);
  });
  // The map works on a copy, so the caller's *Memory changes only on success. A null Memory is
  // passed on as null, which leaves the status for that case to the map.
  uint64_t Address = Memory != nullptr ? *Memory : 0;
  EFI_STATUS Status = B.Map().AllocatePages(Type, MemoryType, Pages, Memory != nullptr ? &Address : nullptr, true);
  if (Status == EFI_SUCCESS) {
    // Pages the firmware chose are for use; a range taken by address is bookkeeping only.
    if (Type != AllocateAddress) B.Memory().Back(Address, Pages * EFI_PAGE_SIZE);
    *Memory = Address;
  }
  return Status;
}

EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  Board &B = Traced("FreePages");
  EFI_STATUS Status = B.Map().FreePages(Memory, Pages);
  // The page count is limited so that the byte size cannot overflow. With 4 KiB pages,
  // 0x10000000000000 pages times 4096 is 2^64, which would wrap to 0.
  if (Status == EFI_SUCCESS && Pages <= (UINT64_MAX >> EFI_PAGE_SHIFT))
    B.Memory().Release(Memory, Pages * EFI_PAGE_SIZE);
  return Status;
}

EFI_STATUS EFIAPI GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                               UINTN *DescriptorSize, UINT32 *DescriptorVersion) {
  Board &B = Traced("GetMemoryMap");
  if (MemoryMapSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto &Ranges = B.Map().Ranges();
  UINTN Needed = Ranges.size() * sizeof(EFI_MEMORY_DESCRIPTOR);
  // The descriptor size, version and key are filled in before the buffer is checked, so a first
  // call made only to learn the size gets them as well.
  if (DescriptorSize != nullptr) *DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  if (DescriptorVersion != nullptr) *DescriptorVersion = 1;
  if (MapKey != nullptr) *MapKey = Ranges.size();
  // A null MemoryMap is answered like a short buffer, whatever size came with it. With 40-byte
  // descriptors and 5 ranges, both cases report 200 bytes and write no descriptor.
  if (*MemoryMapSize < Needed || MemoryMap == nullptr) {
    *MemoryMapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  for (size_t Index = 0; Index < Ranges.size(); Index++) {
    // The fields are type, physical start, virtual start, page count and attributes; the virtual
    // start and the attributes are reported as 0.
    MemoryMap[Index] = {static_cast<UINT32>(Ranges[Index].Type), Ranges[Index].Base, 0, Ranges[Index].Pages, 0};
  }
  *MemoryMapSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  Board &B = Traced("AllocatePool");
  // Values from EfiMaxMemoryType up to 0x6FFFFFFF are refused, while those from 0x70000000 on,
  // which UEFI leaves to OEMs and OS loaders, pass. The casts to unsigned matter for values such
  // as 0x80000001, which would compare as negative in a signed enum.
  if (Buffer == nullptr || PoolType == EfiConventionalMemory || PoolType == EfiPersistentMemory ||
      (static_cast<uint32_t>(PoolType) >= EfiMaxMemoryType && static_cast<uint32_t>(PoolType) < 0x70000000u)) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = B.Pool().Allocate(Size, "image");
  // On exhaustion the caller's pointer has already been set to null, so it never keeps a stale
  // address alongside the error.
  return *Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
  return Traced("FreePool").Pool().Free(Buffer) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol, EFI_INTERFACE_TYPE InterfaceType,
                                           VOID *Interface) {
  Board &B = Traced("InstallProtocolInterface", [&] { return GuidDetail(Protocol); });
  // Only native interfaces are taken. The GUID is checked here because the next call dereferences
  // it; Handle goes on to the handle database as it came.
  if (Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  return B.Handles().Install(Handle, *Protocol, Interface);
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Interface) {
  Board &B = Traced("UninstallProtocolInterface", [&] { return GuidDetail(Protocol); });
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return B.Handles().Uninstall(Handle, *Protocol, Interface);
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  Board &B = Traced("HandleProtocol", [&] { return GuidDetail(Protocol); });
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return B.Handles().HandleProtocol(Handle, *Protocol, Interface);
}

EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                     UINTN *NoHandles, EFI_HANDLE **Buffer) {
  Board &B = Traced("LocateHandleBuffer", [&] { return GuidDetail(Protocol); });
  (void)SearchKey;
  if (NoHandles == nullptr || Buffer == nullptr || SearchType != ByProtocol || Protocol == nullptr) {
    // ByRegisterNotify is told apart from the other refusals and gets EFI_UNSUPPORTED, even if a
    // pointer is null as well. From here on the search is by protocol, and both outputs are
    // cleared first, so the later failures leave a count of 0 and a null buffer.
    return SearchType == ByRegisterNotify ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
  }
  *NoHandles = 0;
  *Buffer = nullptr;
  std::vector<EFI_HANDLE> Handles = B.Handles().HandlesWith(*Protocol);
  if (Handles.empty()) {
    return EFI_NOT_FOUND;
  }
  // The caller owns the array and frees it with FreePool.
  auto *Array = static_cast<EFI_HANDLE *>(B.Pool().Allocate(Handles.size() * sizeof(EFI_HANDLE), "image"));
  if (Array == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The vector dies with this call, so the handles are copied into pool memory that outlives it.
  // The count and pointer are set only once the array is filled.
  std::memcpy(Array, Handles.data(), Handles.size() * sizeof(EFI_HANDLE));
  *NoHandles = Handles.size();
  *Buffer = Array;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  Board &B = Traced("LocateProtocol", [&] { return GuidDetail(Protocol); });
  (void)Registration;
  if (Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return B.Handles().Locate(*Protocol, Interface);
}

// The (GUID, interface) pairs of a multiple-protocol call, up to the NULL that ends them.
std::vector<std::pair<EFI_GUID, void *>> ProtocolPairs(VA_LIST &Marker) {
  std::vector<std::pair<EFI_GUID, void *>> Pairs;
  for (;;) {
    EFI_GUID *Protocol = VA_ARG(Marker, EFI_GUID *);
    // The end marker must be tested before the next argument is read, because it has no interface
    // after it and reading past the last argument is undefined. A null interface after a valid
    // GUID does not end the list.
    if (Protocol == nullptr) {
      return Pairs;
    }
    Pairs.push_back({*Protocol, VA_ARG(Marker, void *)});
  }
}

// A variadic service cannot be published in the traced form: its body is a worker, and the
// service notes its own call record around it (the protocol and interface pairs as arguments).
template <typename Worker>
EFI_STATUS TracedVariadic(const char *Name, uint64_t First, const std::vector<std::pair<EFI_GUID, void *>> &Pairs,
                          Worker &&Run) {
  Board &B = Board::Current();
  size_t Record = 0;
  if (B.Events().Enabled()) {
    // Argument 0 is the handle word and the interfaces follow from 1, which is why the loop below
    // adds 1 to the index: the third pair, index 2, is argument 3.
    std::vector<uint64_t> Arguments = {First};
    for (const auto &[Guid, Interface] : Pairs) Arguments.push_back(TraceWord(Interface));
    Record = B.Events().OpenCall(std::move(Arguments));
    // Each interface's argument carries its protocol's GUID.
    for (size_t Index = 0; Index < Pairs.size() && Index < 254; Index++) {
      // The bound of 254 on the index keeps the argument number at 254 or less, so the cast to
      // uint8_t does not wrap.
      B.Events().NotePointee(Record, static_cast<uint8_t>(Index + 1), TracePointeeText(Pairs[Index].first));
    }
  }
  // The call is noted after its record is opened and before the worker runs, so whatever the
  // worker traces comes after this note.
  Traced(Name);
  EFI_STATUS Status = Run(B);
  if (B.Events().Enabled()) B.Events().CloseCall(Record, &Status);
  return Status;
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
  VA_LIST Marker;
  VA_START(Marker, Handle);
  // With a null Handle the variable arguments are left unread, yet the call still goes through
  // TracedVariadic, so that it is traced before the worker refuses it.
  std::vector<std::pair<EFI_GUID, void *>> Pairs =
      Handle != nullptr ? ProtocolPairs(Marker) : std::vector<std::pair<EFI_GUID, void *>>();
  VA_END(Marker);
  return TracedVariadic("InstallMultipleProtocolInterfaces", TraceWord(Handle), Pairs, [&](Board &B) -> EFI_STATUS {
    if (Handle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // All or nothing: a failure takes back what this call already installed.
    EFI_HANDLE Target = *Handle;
    // Installed counts the pairs that went in and, after a failure, is also the index of the one
    // that failed. If the third of four pairs fails it is 2, and the loop below removes pairs 0
    // and 1 only.
    size_t Installed = 0;
    EFI_STATUS Status = EFI_SUCCESS;
    for (; Installed < Pairs.size(); Installed++) {
      // Target is passed by address so that a handle set by the first Install serves the pairs
      // after it. The caller's *Handle is written only when the whole list has gone in; an empty
      // list succeeds and leaves it unchanged.
      Status = B.Handles().Install(&Target, Pairs[Installed].first, Pairs[Installed].second);
      if (EFI_ERROR(Status)) {
        break;
      }
    }
    if (EFI_ERROR(Status)) {
      for (size_t Index = 0; Index < Installed; Index++) {
        B.Handles().Uninstall(Target, Pairs[Index].first, Pairs[Index].second);
      }
      return Status;
    }
    *Handle = Target;
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  VA_LIST Marker;
  VA_START(Marker, Handle);
  std::vector<std::pair<EFI_GUID, void *>> Pairs = ProtocolPairs(Marker);
  VA_END(Marker);
  return TracedVariadic("UninstallMultipleProtocolInterfaces", TraceWord(Handle), Pairs, [&](Board &B) -> EFI_STATUS {
    size_t Removed = 0;
    for (; Removed < Pairs.size(); Removed++) {
      // A failure puts back the pairs already removed, which keeps the call all or nothing. The
      // caller gets EFI_INVALID_PARAMETER whatever status Uninstall gave.
      if (EFI_ERROR(B.Handles().Uninstall(Handle, Pairs[Removed].first, Pairs[Removed].second))) {
        for (size_t Index = 0; Index < Removed; Index++) {
          // Install takes a pointer to the handle and may write through it, so a fresh copy is
          // used for each pair and Handle itself stays as passed.
          EFI_HANDLE Target = Handle;
          B.Handles().Install(&Target, Pairs[Index].first, Pairs[Index].second);
        }
        return EFI_INVALID_PARAMETER;
      }
    }
    return EFI_SUCCESS;
  });
}

VOID EFIAPI CopyMemService(VOID *Destination, VOID *Source, UINTN Length) {
  Traced("CopyMem");
  // CopyMem has to cope with overlapping buffers, which memmove does and memcpy does not.
  std::memmove(Destination, Source, Length);
}

VOID EFIAPI SetMemService(VOID *Buffer, UINTN Size, UINT8 Value) {
  Traced("SetMem");
  // The service takes the size before the value and memset takes them the other way round.
  std::memset(Buffer, Value, Size);
}

// The requested time is ignored: the call is noted and returns at once, without a wait of its own.
EFI_STATUS EFIAPI Stall(UINTN Microseconds) {
  (void)Microseconds;
  Traced("Stall");
  return EFI_SUCCESS;
}

// This one body stands behind the unimplemented slots of the tables. It takes no parameters, so
// what the image passes is ignored, and the call is noted as "Unsupported" whichever slot it came
// through.
EFI_STATUS EFIAPI Unsupported(VOID) {
  Traced("Unsupported");
  return EFI_UNSUPPORTED;
}

// Building a string from a null pointer is undefined, and SetVariable calls this before it has
// checked the name, so null becomes an empty string.
std::u16string NameOf(const CHAR16 *Name) { return Name == nullptr ? std::u16string() : std::u16string(Name); }

EFI_STATUS EFIAPI GetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize,
                              VOID *Data) {
  Board &B = Traced("GetVariable", [&] { return VariableDetail(VariableName); });
  if (VariableName == nullptr || VendorGuid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Get takes a uint64_t pointer, so the size goes through a local. It is copied back whatever the
  // status, so that a size reported along with an error also reaches the caller.
  uint64_t Size = *DataSize;
  EFI_STATUS Status = B.Variables().Get(NameOf(VariableName), *VendorGuid, Attributes, &Size, Data);
  *DataSize = Size;
  return Status;
}

EFI_STATUS EFIAPI GetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid) {
  Traced("GetNextVariableName");
  (void)VariableNameSize;
  (void)VariableName;
  (void)VendorGuid;
  // Variables cannot be listed through this service; the caller's name, size and GUID are left
  // untouched.
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes, UINTN DataSize,
                              VOID *Data) {
  Board &B = Traced("SetVariable", [&] { return VariableDetail(VariableName); });
  // The attempt is recorded before the arguments are checked, so refused calls count as well, a
  // null name as an empty one.
  B.Variables().NoteSetCall(NameOf(VariableName));
  if (VariableName == nullptr || VendorGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return B.Variables().Set(NameOf(VariableName), *VendorGuid, Attributes, DataSize, Data);
}

VOID EFIAPI PcdSetSku(UINTN SkuId) {
  (void)SkuId;
  TracedProtocol("PcdProtocol.SetSku");
}

// Shared body of the numeric getters. A null GUID reads as 0, and the cast keeps only the low bits
// of the stored value: 0x1234 read through Get8 gives 0x34.
template <typename T>
T PcdGet(const char *Name, CONST EFI_GUID *Guid, UINTN Token) {
  Board &B = TracedProtocol(Name);
  return Guid == nullptr ? T{} : static_cast<T>(B.Pcds().Get({*Guid, Token}));
}

UINT8 EFIAPI PcdGet8(CONST EFI_GUID *Guid, UINTN Token) { return PcdGet<UINT8>("PcdProtocol.Get8", Guid, Token); }
UINT16 EFIAPI PcdGet16(CONST EFI_GUID *Guid, UINTN Token) { return PcdGet<UINT16>("PcdProtocol.Get16", Guid, Token); }
UINT32 EFIAPI PcdGet32(CONST EFI_GUID *Guid, UINTN Token) { return PcdGet<UINT32>("PcdProtocol.Get32", Guid, Token); }
UINT64 EFIAPI PcdGet64(CONST EFI_GUID *Guid, UINTN Token) { return PcdGet<UINT64>("PcdProtocol.Get64", Guid, Token); }
BOOLEAN EFIAPI PcdGetBool(CONST EFI_GUID *Guid, UINTN Token) {
  // The value is read at full width and then compared with 0. Narrowed to 8 bits first, a value
  // such as 0x100 would read as false.
  return PcdGet<UINT64>("PcdProtocol.GetBool", Guid, Token) != 0 ? 1 : 0;
}
VOID *EFIAPI PcdGetPtr(CONST EFI_GUID *Guid, UINTN Token) {
  (void)Guid;
  (void)Token;
  TracedProtocol("PcdProtocol.GetPtr");
  // Pointer PCDs have no storage behind them here: GetPtr answers null, GetSize answers 0 and
  // SetPtr reports EFI_UNSUPPORTED.
  return nullptr;
}
UINTN EFIAPI PcdGetSize(CONST EFI_GUID *Guid, UINTN Token) {
  (void)Guid;
  (void)Token;
  TracedProtocol("PcdProtocol.GetSize");
  return 0;
}

// Shared body of the numeric setters. The width is enforced by the parameter type of the calling
// service, and the value is widened to 64 bits for the database. The final true marks a write by
// the image, where AttachPcds passes false.
EFI_STATUS PcdSet(const char *Name, CONST EFI_GUID *Guid, UINTN Token, uint64_t Value) {
  Board &B = TracedProtocol(Name);
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  B.Pcds().Set({*Guid, Token}, Value, true);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PcdSet8(CONST EFI_GUID *Guid, UINTN Token, UINT8 Value) {
  return PcdSet("PcdProtocol.Set8", Guid, Token, Value);
}
EFI_STATUS EFIAPI PcdSet16(CONST EFI_GUID *Guid, UINTN Token, UINT16 Value) {
  return PcdSet("PcdProtocol.Set16", Guid, Token, Value);
}
EFI_STATUS EFIAPI PcdSet32(CONST EFI_GUID *Guid, UINTN Token, UINT32 Value) {
  return PcdSet("PcdProtocol.Set32", Guid, Token, Value);
}
EFI_STATUS EFIAPI PcdSet64(CONST EFI_GUID *Guid, UINTN Token, UINT64 Value) {
  return PcdSet("PcdProtocol.Set64", Guid, Token, Value);
}
EFI_STATUS EFIAPI PcdSetPtr(CONST EFI_GUID *Guid, UINTN Token, UINTN *SizeOfValue, VOID *Buffer) {
  (void)Guid;
  (void)Token;
  (void)SizeOfValue;
  (void)Buffer;
  TracedProtocol("PcdProtocol.SetPtr");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PcdSetBool(CONST EFI_GUID *Guid, UINTN Token, BOOLEAN Value) {
  // A nonzero BOOLEAN is stored as exactly 1, so 0x80 reads back as 1 through the numeric getters
  // too.
  return PcdSet("PcdProtocol.SetBool", Guid, Token, Value != 0 ? 1 : 0);
}

}  // namespace

// The name says which table the stub was published for; it is the registry's label and does not
// change what the stub notes when called.
EFI_UNUSED_SERVICE PublishUnsupported(Board &B, const char *Name) {
  return PublishService<Unsupported>(B.Registry(), Name);
}

void FillBootServices(Board &B, EFI_BOOT_SERVICES *Bs) {
  ServiceRegistry &R = B.Registry();
  // After the signature, revision and size come the CRC32 and the reserved field, both set to 0
  // here.
  Bs->Hdr = {EFI_BOOT_SERVICES_SIGNATURE, B.Config().Firmware.SystemTableRevision, sizeof(EFI_BOOT_SERVICES), 0, 0};
  // Every slot first gets the stub, then the services the driver relies on replace theirs.
  auto *Slots = reinterpret_cast<EFI_UNUSED_SERVICE *>(reinterpret_cast<uint8_t *>(Bs) + sizeof(EFI_TABLE_HEADER));
  // The rest of the table is treated as an array of pointers, which holds only while every member
  // after the header is pointer-sized. The stubs must go in first, since this loop would overwrite
  // services set before it.
  for (size_t Index = 0; Index < (sizeof(EFI_BOOT_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(void *); Index++) {
    Slots[Index] = PublishUnsupported(B, "BootServices.Unsupported");
  }
  // The loop has put a stub in this slot too, so it is set back to null afterwards.
  Bs->Reserved = nullptr;
  Bs->RaiseTPL = PublishService<RaiseTpl>(R, "RaiseTPL");
  Bs->RestoreTPL = PublishService<RestoreTpl>(R, "RestoreTPL");
  Bs->AllocatePages = PublishService<AllocatePages>(R, "AllocatePages");
  Bs->FreePages = PublishService<FreePages>(R, "FreePages");
  Bs->GetMemoryMap = PublishService<GetMemoryMap>(R, "GetMemoryMap");
  Bs->AllocatePool = PublishService<AllocatePool>(R, "AllocatePool");
  Bs->FreePool = PublishService<FreePool>(R, "FreePool");
  Bs->InstallProtocolInterface = PublishService<InstallProtocolInterface>(R, "InstallProtocolInterface");
  Bs->UninstallProtocolInterface = PublishService<UninstallProtocolInterface>(R, "UninstallProtocolInterface");
  Bs->HandleProtocol = PublishService<HandleProtocol>(R, "HandleProtocol");
  Bs->Stall = PublishService<Stall>(R, "Stall");
  Bs->LocateHandleBuffer = PublishService<LocateHandleBuffer>(R, "LocateHandleBuffer");
  Bs->LocateProtocol = PublishService<LocateProtocol>(R, "LocateProtocol");
  // The variadic services are published as they are, without the PublishService wrapper, and open
  // and close their own call records in TracedVariadic.
  Bs->InstallMultipleProtocolInterfaces =
      R.Publish("InstallMultipleProtocolInterfaces", InstallMultipleProtocolInterfaces);
  Bs->UninstallMultipleProtocolInterfaces =
      R.Publish("UninstallMultipleProtocolInterfaces", UninstallMultipleProtocolInterfaces);
  Bs->CopyMem = PublishService<CopyMemService>(R, "CopyMem");
  Bs->SetMem = PublishService<SetMemService>(R, "SetMem");
}

void FillRuntimeServices(Board &B, EFI_RUNTIME_SERVICES *Rt) {
  ServiceRegistry &R = B.Registry();
  Rt->Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, B.Config().Firmware.SystemTableRevision, sizeof(EFI_RUNTIME_SERVICES), 0,
             0};
  auto *Slots = reinterpret_cast<EFI_UNUSED_SERVICE *>(reinterpret_cast<uint8_t *>(Rt) + sizeof(EFI_TABLE_HEADER));
  // The same scheme as for the boot services: stubs first, then the variable services over them.
  // Others, such as GetTime, keep the stub.
  for (size_t Index = 0; Index < (sizeof(EFI_RUNTIME_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(void *); Index++) {
    Slots[Index] = PublishUnsupported(B, "RuntimeServices.Unsupported");
  }
  Rt->GetVariable = PublishService<GetVariable>(R, "GetVariable");
  Rt->GetNextVariableName = PublishService<GetNextVariableName>(R, "GetNextVariableName");
  Rt->SetVariable = PublishService<SetVariable>(R, "SetVariable");
}

// The protocol has no table header and no stub loop here, so its members are set one by one; a
// member added to the structure needs its own line.
void FillPcdProtocol(Board &B, EFI_PCD_PROTOCOL *Pcd) {
  ServiceRegistry &R = B.Registry();
  Pcd->SetSku = PublishService<PcdSetSku>(R, "PcdProtocol.SetSku");
  Pcd->Get8 = PublishService<PcdGet8>(R, "PcdProtocol.Get8");
  Pcd->Get16 = PublishService<PcdGet16>(R, "PcdProtocol.Get16");
  Pcd->Get32 = PublishService<PcdGet32>(R, "PcdProtocol.Get32");
  Pcd->Get64 = PublishService<PcdGet64>(R, "PcdProtocol.Get64");
  Pcd->GetPtr = PublishService<PcdGetPtr>(R, "PcdProtocol.GetPtr");
  Pcd->GetBool = PublishService<PcdGetBool>(R, "PcdProtocol.GetBool");
  Pcd->GetSize = PublishService<PcdGetSize>(R, "PcdProtocol.GetSize");
  Pcd->Set8 = PublishService<PcdSet8>(R, "PcdProtocol.Set8");
  Pcd->Set16 = PublishService<PcdSet16>(R, "PcdProtocol.Set16");
  Pcd->Set32 = PublishService<PcdSet32>(R, "PcdProtocol.Set32");
  Pcd->Set64 = PublishService<PcdSet64>(R, "PcdProtocol.Set64");
  Pcd->SetPtr = PublishService<PcdSetPtr>(R, "PcdProtocol.SetPtr");
  Pcd->SetBool = PublishService<PcdSetBool>(R, "PcdProtocol.SetBool");
  // Callbacks and token enumeration are not implemented, and these members get the stub so that
  // calling them returns an error instead of jumping through an unset pointer.
  Pcd->CallbackOnSet = PublishUnsupported(B, "PcdProtocol.Unsupported");
  Pcd->CancelCallback = PublishUnsupported(B, "PcdProtocol.Unsupported");
  Pcd->GetNextToken = PublishUnsupported(B, "PcdProtocol.Unsupported");
  Pcd->GetNextTokenSpace = PublishUnsupported(B, "PcdProtocol.Unsupported");
}

}  // namespace reservemem
