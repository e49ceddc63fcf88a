// How the tables that jobs read are reached from the code that may not write
// them. The window's folders (app, mainwindow, view, gui, online) are built
// with KERFMILL_READONLY_TABLES: there each table's name is a reference to
// const, and the pointers a record holds to the data behind it give only
// pointers to const, so a write that asks no busy row does not compile. The
// project and CAM actions, built without it, hand out a writable handle after
// asking their row. The storage itself has a name of its own that the window's
// folders cannot spell (it is poisoned after the reference is bound).
#pragma once

#ifdef KERFMILL_READONLY_TABLES
#define TABLE_ACCESS const
#else
#define TABLE_ACCESS
#endif

// A record's pointer to data it owns: writable through a writable record,
// to const through a const one. It has the layout of a plain pointer and is
// trivially copied, so the records that carry it keep their stored bytes.
// A cast to another pointer type keeps the const of the record: the bytes
// of a const image read as floats are const floats.
template <class T>
class table_ptr {
    T *raw;

public:
    table_ptr() = default;
    constexpr table_ptr(T *p) : raw(p) {}
    constexpr operator T *() { return raw; }
    constexpr operator const T *() const { return raw; }
    template <class U>
    explicit operator U *() { return reinterpret_cast<U *>(raw); }
    template <class U>
    explicit operator const U *() const { return reinterpret_cast<const U *>(raw); }
    constexpr T *operator->() { return raw; }
    constexpr const T *operator->() const { return raw; }
    constexpr T &operator*() { return *raw; }
    constexpr const T &operator*() const { return *raw; }
    // Compared as the pointer it holds, whichever side is const.
    friend constexpr bool operator==(const table_ptr &a, const T *b) { return a.raw == b; }
    friend constexpr bool operator==(const table_ptr &a, const table_ptr &b) { return a.raw == b.raw; }
    friend constexpr bool operator==(const table_ptr &a, decltype(nullptr)) { return a.raw == nullptr; }
};
