// The Node-API functions the LiveKit client library imports (it is the
// native module of an npm package), each answering napi_generic_failure.
// Nothing calls them: they only let the loader bind the library. They are
// exported from the program (src/host) and the app library, so the library
// needs no other file beside it. The list is the pinned library's own
// (nm -D --undefined-only liblivekit_ffi.so).
#define NOLVA_NAPI_STAND_IN(name)                                                                                      \
    extern "C" int name()                                                                                              \
    {                                                                                                                  \
        return 9;                                                                                                      \
    }

NOLVA_NAPI_STAND_IN(napi_add_env_cleanup_hook)
NOLVA_NAPI_STAND_IN(napi_call_function)
NOLVA_NAPI_STAND_IN(napi_call_threadsafe_function)
NOLVA_NAPI_STAND_IN(napi_coerce_to_string)
NOLVA_NAPI_STAND_IN(napi_create_arraybuffer)
NOLVA_NAPI_STAND_IN(napi_create_bigint_words)
NOLVA_NAPI_STAND_IN(napi_create_error)
NOLVA_NAPI_STAND_IN(napi_create_external_arraybuffer)
NOLVA_NAPI_STAND_IN(napi_create_function)
NOLVA_NAPI_STAND_IN(napi_create_object)
NOLVA_NAPI_STAND_IN(napi_create_promise)
NOLVA_NAPI_STAND_IN(napi_create_reference)
NOLVA_NAPI_STAND_IN(napi_create_string_utf8)
NOLVA_NAPI_STAND_IN(napi_create_threadsafe_function)
NOLVA_NAPI_STAND_IN(napi_create_typedarray)
NOLVA_NAPI_STAND_IN(napi_define_class)
NOLVA_NAPI_STAND_IN(napi_delete_reference)
NOLVA_NAPI_STAND_IN(napi_fatal_exception)
NOLVA_NAPI_STAND_IN(napi_get_and_clear_last_exception)
NOLVA_NAPI_STAND_IN(napi_get_cb_info)
NOLVA_NAPI_STAND_IN(napi_get_global)
NOLVA_NAPI_STAND_IN(napi_get_named_property)
NOLVA_NAPI_STAND_IN(napi_get_prototype)
NOLVA_NAPI_STAND_IN(napi_get_reference_value)
NOLVA_NAPI_STAND_IN(napi_get_typedarray_info)
NOLVA_NAPI_STAND_IN(napi_get_undefined)
NOLVA_NAPI_STAND_IN(napi_get_value_bigint_words)
NOLVA_NAPI_STAND_IN(napi_get_value_bool)
NOLVA_NAPI_STAND_IN(napi_get_value_string_utf8)
NOLVA_NAPI_STAND_IN(napi_get_value_uint32)
NOLVA_NAPI_STAND_IN(napi_is_error)
NOLVA_NAPI_STAND_IN(napi_is_exception_pending)
NOLVA_NAPI_STAND_IN(napi_reference_unref)
NOLVA_NAPI_STAND_IN(napi_reject_deferred)
NOLVA_NAPI_STAND_IN(napi_release_threadsafe_function)
NOLVA_NAPI_STAND_IN(napi_remove_env_cleanup_hook)
NOLVA_NAPI_STAND_IN(napi_resolve_deferred)
NOLVA_NAPI_STAND_IN(napi_set_named_property)
NOLVA_NAPI_STAND_IN(napi_strict_equals)
NOLVA_NAPI_STAND_IN(napi_throw)
NOLVA_NAPI_STAND_IN(napi_throw_error)
NOLVA_NAPI_STAND_IN(napi_typeof)
NOLVA_NAPI_STAND_IN(napi_unref_threadsafe_function)
NOLVA_NAPI_STAND_IN(napi_unwrap)
NOLVA_NAPI_STAND_IN(napi_wrap)
