#pragma once

#include <glib-object.h>

#include <memory>

namespace vantor::gtk {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p != nullptr) {
            g_object_unref(p);
        }
    }
};

// Owns one reference of a GObject.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference to an object someone else owns.
template <class T>
GObjectPtr<T> retain(T* object) {
    if (object != nullptr) {
        g_object_ref(object);
    }
    return GObjectPtr<T>(object);
}

struct GErrorFree {
    void operator()(GError* e) const {
        if (e != nullptr) {
            g_error_free(e);
        }
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// Collects a GError** out-parameter into a GErrorPtr.
class GErrorOut {
  public:
    explicit GErrorOut(GErrorPtr& target) : target_(target) {}
    ~GErrorOut() { target_.reset(error_); }
    operator GError**() { return &error_; }

  private:
    GErrorPtr& target_;
    GError* error_ = nullptr;
};

}  // namespace vantor::gtk
