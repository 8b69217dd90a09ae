/*
 * Builds the options object that the engine reads while it creates an environment.
 * make_environment_options wraps each scheme in a COM object and hands the list to
 * EnvironmentOptions, which the engine then queries through its getters. Strings and arrays go out
 * as CoTaskMemAlloc copies that the caller frees, and interface pointers go out with a reference
 * added for the caller. Both classes count their own references, starting at one for the maker,
 * and delete themselves at the last release.
 */
#include "platform/windows/web/environment_options.h"

namespace orv::win {
namespace {

// The runtime version the SDK of this build was made for: the loader
// refuses runtimes older than this.
constexpr wchar_t kTargetBrowserVersion[] = L"131.0.2903.40";

// Shared by the string getters. engine_text gives null only when memory runs out, so that is
// reported as an error, except for an empty text, where null can stand for the same value.
HRESULT put_text(LPWSTR* out, std::wstring_view text) {
  if (!out) return E_POINTER;
  *out = engine_text(text);
  return *out || text.empty() ? S_OK : E_OUTOFMEMORY;
}

// One custom scheme as the engine sees it. The strings are converted to wide text once, in the
// constructor, and the object keeps no link to the description it was made from.
class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration {
 public:
  explicit SchemeRegistration(const webview2::SchemeRegistration& scheme)
      : name_(to_wide(scheme.scheme)), secure_(scheme.treat_as_secure), authority_(scheme.has_authority_component) {
    for (const std::string& origin : scheme.allowed_origins) origins_.push_back(to_wide(origin));
  }

  // One interface besides IUnknown, so the shared helper is enough; EnvironmentOptions has two and
  // needs its own version.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return query_one<ICoreWebView2CustomSchemeRegistration>(this, IID_ICoreWebView2CustomSchemeRegistration, riid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return refs_.release(this); }

  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* value) override { return put_text(value, name_); }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = secure_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override {
    secure_ = value;
    return S_OK;
  }
  // Gives the caller an array and a separate allocation for each string in it. The outputs are
  // cleared first, so an empty list or a failed array allocation leaves a count of 0 and a null
  // pointer.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (!count || !origins) return E_POINTER;
    *count = 0;
    *origins = nullptr;
    if (origins_.empty()) return S_OK;
    auto* list = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR) * origins_.size()));
    if (!list) return E_OUTOFMEMORY;
    for (size_t i = 0; i < origins_.size(); ++i) list[i] = engine_text(origins_[i]);
    *count = static_cast<UINT32>(origins_.size());
    *origins = list;
    return S_OK;
  }
  // Replaces the whole list. A count of 0 with a null array is valid and empties it, and a null
  // entry becomes an empty string.
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
    if (count && !origins) return E_POINTER;
    origins_.clear();
    for (UINT32 i = 0; i < count; ++i) origins_.emplace_back(origins[i] ? origins[i] : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = authority_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override {
    authority_ = value;
    return S_OK;
  }

 private:
  // Private so that only release() in RefCounted, a friend, can delete the object; it cannot be
  // put on the stack or deleted by hand.
  ~SchemeRegistration() = default;
  friend class RefCounted<SchemeRegistration>;
  std::wstring name_;
  BOOL secure_;
  BOOL authority_;
  std::vector<std::wstring> origins_;
  RefCounted<SchemeRegistration> refs_;
};

// Implements two interfaces that each derive from IUnknown. The single AddRef and Release below
// override both bases, so a reference taken through either one counts on the same refs_.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions, public ICoreWebView2EnvironmentOptions4 {
 public:
  // A new registration already has a count of one. adopt takes that reference over; the ComRef
  // constructor would add a second that nobody releases.
  explicit EnvironmentOptions(const std::vector<webview2::SchemeRegistration>& schemes) {
    for (const auto& scheme : schemes)
      schemes_.push_back(ComRef<ICoreWebView2CustomSchemeRegistration>::adopt(new SchemeRegistration(scheme)));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // The two bases sit at different addresses inside the object, so each answer needs its own
    // cast. IUnknown has to come from the same base each time, because COM compares that pointer
    // to tell whether two interfaces belong to one object.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return refs_.release(this); }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return put_text(value, arguments_);
  }
  // Null is stored as an empty string, here and in the other string setters, since a wstring
  // cannot be built from a null pointer.
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return put_text(value, language_); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return put_text(value, version_);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    version_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = FALSE;  // no page signs in with the user's Windows account
    return S_OK;
  }
  // Accepts the call but stores nothing, so the getter goes on answering FALSE.
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

  // With two schemes the caller gets a count of 2 and an array of two pointers, each with a
  // reference to release, and frees the array itself. No schemes gives a count of 0, a null array
  // and success.
  HRESULT STDMETHODCALLTYPE
  GetCustomSchemeRegistrations(UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (!count || !registrations) return E_POINTER;
    *count = 0;
    *registrations = nullptr;
    if (schemes_.empty()) return S_OK;
    auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*) * schemes_.size()));
    if (!list) return E_OUTOFMEMORY;
    for (size_t i = 0; i < schemes_.size(); ++i) {
      list[i] = schemes_[i].get();
      // This reference belongs to the caller; the one in schemes_ stays with this object. Without
      // it the caller's release would use up ours.
      list[i]->AddRef();
    }
    *count = static_cast<UINT32>(schemes_.size());
    *registrations = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  SetCustomSchemeRegistrations(UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override {
    if (count && !registrations) return E_POINTER;
    schemes_.clear();
    // The ComRef made here adds its own reference, so the caller keeps the ones it came with.
    for (UINT32 i = 0; i < count; ++i) schemes_.emplace_back(registrations[i]);
    return S_OK;
  }

 private:
  ~EnvironmentOptions() = default;
  friend class RefCounted<EnvironmentOptions>;
  std::wstring arguments_;
  std::wstring language_;
  std::wstring version_ = kTargetBrowserVersion;
  std::vector<ComRef<ICoreWebView2CustomSchemeRegistration>> schemes_;
  RefCounted<EnvironmentOptions> refs_;
};

}  // namespace

// The result holds the only reference to the new object, which lives on for as long as the engine
// or the caller keeps one.
ComRef<ICoreWebView2EnvironmentOptions> make_environment_options(
    const std::vector<webview2::SchemeRegistration>& schemes) {
  return ComRef<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions(schemes));
}

}  // namespace orv::win
