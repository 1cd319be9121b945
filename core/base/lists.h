// The engine's list templates: the abstract list TCvList<T> and its two
// implementations, TCvLinkList (a doubly linked list) and TCvVectorList (a
// dynamic array). Callers hold a list through the interface and walk it with
// iterator objects that the list creates on the heap; the value handle
// TCvList<T>::Iterator owns one such object.
//
// Reverse iterators sit one position after the element they denote, as the
// standard reverse iterators do.
//
// Caller errors (reading or stepping past an end, comparing iterators of two
// lists, popping an empty list, using an iterator of another list) are
// reported through ReportListMisuse and never touch memory outside the list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <list>
#include <type_traits>
#include <utility>
#include <vector>

namespace TR50 {

// Writes one log line about a caller error on a list.
void ReportListMisuse(const char* what);

template <typename T>
class TCvList {
public:
    // A position in one list. Concrete iterator objects belong to one list
    // implementation.
    class TIteratorData {
    public:
        virtual TIteratorData* Clone() const = 0;
        virtual ~TIteratorData() = default;
        virtual const T& GetConst() const = 0;
        virtual T& Get() = 0;
        virtual void Next() = 0;
        virtual void Prev() = 0;
        // True when both are on the same list at the same position.
        virtual bool Equals(const TIteratorData& other) const = 0;
        // The storage the iterator walks, to tell lists apart.
        virtual const void* Owner() const = 0;
    };

    // What every concrete iterator shares: the storage it walks, its
    // position there, copying, and comparison with iterators of its own kind.
    template <typename Derived, typename Storage, typename Position>
    class TPositionIter : public TIteratorData {
    public:
        TPositionIter(Storage* storage, Position pos) : m_storage(storage), m_pos(pos) {}
        TIteratorData* Clone() const override { return new Derived(static_cast<const Derived&>(*this)); }
        const T& GetConst() const override { return const_cast<TPositionIter*>(this)->Get(); }
        bool Equals(const TIteratorData& other) const override {
            auto* o = dynamic_cast<const Derived*>(&other);
            if (!o || o->m_storage != m_storage) {
                ReportListMisuse("comparison of iterators of different lists");
                return false;
            }
            return o->m_pos == m_pos;
        }
        const void* Owner() const override { return m_storage; }

        Storage* m_storage;
        Position m_pos;
    };

    // Value handle owning one iterator object. Copying clones the object; a
    // handle without an object copies as empty.
    class Iterator {
    public:
        Iterator() = default;
        explicit Iterator(TIteratorData* data) : m_data(data) {}
        Iterator(const Iterator& o) : m_data(o.m_data ? o.m_data->Clone() : nullptr) {}
        Iterator(Iterator&& o) noexcept : m_data(std::exchange(o.m_data, nullptr)) {}
        Iterator& operator=(const Iterator& o) {
            if (this != &o) {
                TIteratorData* copy = o.m_data ? o.m_data->Clone() : nullptr;
                delete m_data;
                m_data = copy;
            }
            return *this;
        }
        Iterator& operator=(Iterator&& o) noexcept {
            if (this != &o) {
                delete m_data;
                m_data = std::exchange(o.m_data, nullptr);
            }
            return *this;
        }
        ~Iterator() { delete m_data; }

        T& operator*() const { return m_data ? m_data->Get() : EmptyHandle(); }
        T* operator->() const { return &**this; }
        Iterator& operator++() {
            if (m_data) m_data->Next();
            else ReportListMisuse("step of an empty list iterator");
            return *this;
        }
        Iterator& operator--() {
            if (m_data) m_data->Prev();
            else ReportListMisuse("step of an empty list iterator");
            return *this;
        }
        bool operator==(const Iterator& o) const {
            if (!m_data || !o.m_data) return m_data == o.m_data;
            return m_data->Equals(*o.m_data);
        }
        bool operator!=(const Iterator& o) const { return !(*this == o); }

        bool IsSet() const { return m_data != nullptr; }
        TIteratorData* Data() const { return m_data; }

    private:
        static T& EmptyHandle() {
            ReportListMisuse("use of an empty list iterator");
            static T dummy{};
            dummy = T{};
            return dummy;
        }
        TIteratorData* m_data = nullptr;
    };

    TCvList() = default;
    TCvList(const TCvList&) = default;
    TCvList& operator=(const TCvList&) = default;
    virtual ~TCvList() = default;

    // First and last element. On an empty list both report a caller error and
    // return a default value.
    virtual T& Front() { return *BeginHandle(); }
    virtual T& Back() {
        Iterator it = EndHandle();
        --it;
        return *it;
    }
    const T& Front() const { return *Begin(); }
    const T& Back() const {
        Iterator it = End();
        --it;
        return *it;
    }
    virtual Iterator Begin() const = 0;
    virtual Iterator BeginHandle() = 0;
    virtual Iterator End() const = 0;
    virtual Iterator EndHandle() = 0;
    virtual Iterator RBegin() const = 0;
    virtual Iterator RBeginHandle() = 0;
    virtual Iterator REnd() const = 0;
    virtual Iterator REndHandle() = 0;
    // Inserts before the iterator's position (for a reverse iterator: after
    // the element it denotes, in forward order). The handle keeps denoting
    // the element it denoted. False for an iterator of another list. A
    // temporary handle works too: list.Insert(list.EndHandle(), value).
    virtual bool Insert(const Iterator& where, const T& value) = 0;
    virtual bool IsEmpty() const = 0;
    virtual bool PushBack(const T& value) = 0;
    virtual bool PushFront(const T& value) = 0;
    virtual bool PopBack() = 0;
    virtual bool PopFront() = 0;
    // Removes the element the iterator denotes and moves the handle on to the
    // element that follows in the handle's direction, so a walk can erase as
    // it goes. False for an end position or an iterator of another list.
    virtual bool Erase(const Iterator& where) = 0;
    virtual bool Clear() = 0;
    virtual bool Sort() = 0;
    // Pushes every element of the other list to the back, in order; false as
    // soon as a push fails. Appending a list to itself appends one copy.
    virtual bool Append(const TCvList& other) {
        if (&other == this) {
            std::vector<T> copy;
            for (Iterator it = other.Begin(), end = other.End(); it != end; ++it) copy.push_back(*it);
            for (const T& v : copy)
                if (!PushBack(v)) return false;
            return true;
        }
        for (Iterator it = other.Begin(), end = other.End(); it != end; ++it)
            if (!PushBack(*it)) return false;
        return true;
    }
    virtual size_t Size() const = 0;
    virtual bool IsVector() const = 0;
};

// The linked implementation over std::list. Iterators stay valid while other
// elements are inserted or erased.
template <typename T, typename Less = std::less<T>>
class TCvLinkList : public TCvList<T> {
public:
    using Base = TCvList<T>;
    using Iterator = typename Base::Iterator;
    using Storage = std::list<T>;
    using Node = typename Storage::iterator;

    class TCvLinkListIter : public Base::template TPositionIter<TCvLinkListIter, Storage, Node> {
    public:
        using Base::template TPositionIter<TCvLinkListIter, Storage, Node>::TPositionIter;
        T& Get() override {
            if (this->m_pos == this->m_storage->end()) return Misuse<T&>("read at the end of a list");
            return *this->m_pos;
        }
        void Next() override {
            if (this->m_pos == this->m_storage->end()) return Misuse<void>("step past the end of a list");
            ++this->m_pos;
        }
        void Prev() override {
            if (this->m_pos == this->m_storage->begin()) return Misuse<void>("step before the start of a list");
            --this->m_pos;
        }
    };

    class TCvLinkListReverseIter : public Base::template TPositionIter<TCvLinkListReverseIter, Storage, Node> {
    public:
        using Base::template TPositionIter<TCvLinkListReverseIter, Storage, Node>::TPositionIter;
        T& Get() override {
            if (this->m_pos == this->m_storage->begin()) return Misuse<T&>("read at the end of a list");
            return *std::prev(this->m_pos);
        }
        void Next() override {
            if (this->m_pos == this->m_storage->begin()) return Misuse<void>("step past the end of a list");
            --this->m_pos;
        }
        void Prev() override {
            if (this->m_pos == this->m_storage->end()) return Misuse<void>("step before the start of a list");
            ++this->m_pos;
        }
    };

    TCvLinkList() = default;
    TCvLinkList(const TCvLinkList& o) : Base(), m_list(o.m_list) {}
    TCvLinkList& operator=(const TCvLinkList& o) {
        m_list = o.m_list;
        return *this;
    }

    Iterator Begin() const override { return Make<TCvLinkListIter>(Mut().begin()); }
    Iterator BeginHandle() override { return Make<TCvLinkListIter>(m_list.begin()); }
    Iterator End() const override { return Make<TCvLinkListIter>(Mut().end()); }
    Iterator EndHandle() override { return Make<TCvLinkListIter>(m_list.end()); }
    Iterator RBegin() const override { return Make<TCvLinkListReverseIter>(Mut().end()); }
    Iterator RBeginHandle() override { return Make<TCvLinkListReverseIter>(m_list.end()); }
    Iterator REnd() const override { return Make<TCvLinkListReverseIter>(Mut().begin()); }
    Iterator REndHandle() override { return Make<TCvLinkListReverseIter>(m_list.begin()); }

    bool Insert(const Iterator& where, const T& value) override {
        if (auto* fwd = dynamic_cast<TCvLinkListIter*>(where.Data());
            fwd && fwd->m_storage == &m_list) {
            m_list.insert(fwd->m_pos, value);
            return true;
        }
        if (auto* rev = dynamic_cast<TCvLinkListReverseIter*>(where.Data());
            rev && rev->m_storage == &m_list) {
            // Sit on the new node so the handle still denotes the element
            // before it.
            rev->m_pos = m_list.insert(rev->m_pos, value);
            return true;
        }
        return Foreign();
    }
    bool IsEmpty() const override { return m_list.empty(); }
    bool PushBack(const T& value) override {
        m_list.push_back(value);
        return true;
    }
    bool PushFront(const T& value) override {
        m_list.push_front(value);
        return true;
    }
    bool PopBack() override {
        if (m_list.empty()) {
            ReportListMisuse("pop from an empty list");
            return false;
        }
        m_list.pop_back();
        return true;
    }
    bool PopFront() override {
        if (m_list.empty()) {
            ReportListMisuse("pop from an empty list");
            return false;
        }
        m_list.pop_front();
        return true;
    }
    bool Erase(const Iterator& where) override {
        if (auto* fwd = dynamic_cast<TCvLinkListIter*>(where.Data())) {
            if (fwd->m_storage != &m_list) return Foreign();
            if (fwd->m_pos == m_list.end()) return EraseAtEnd();
            fwd->m_pos = m_list.erase(fwd->m_pos);
            return true;
        }
        if (auto* rev = dynamic_cast<TCvLinkListReverseIter*>(where.Data())) {
            if (rev->m_storage != &m_list) return Foreign();
            if (rev->m_pos == m_list.begin()) return EraseAtEnd();
            // The position stays valid and now denotes the element before
            // the erased one: the next one of a reverse walk.
            m_list.erase(std::prev(rev->m_pos));
            return true;
        }
        return Foreign();
    }
    bool Clear() override {
        m_list.clear();
        return true;
    }
    // Stable merge sort with Less.
    bool Sort() override {
        m_list.sort(Less());
        return true;
    }
    size_t Size() const override { return m_list.size(); }
    bool IsVector() const override { return false; }

    Storage& GetStorage() { return m_list; }
    const Storage& GetStorage() const { return m_list; }

private:
    template <typename R>
    static R Misuse(const char* what) {
        ReportListMisuse(what);
        if constexpr (!std::is_void_v<R>) {
            static T dummy{};
            dummy = T{};
            return dummy;
        }
    }
    static bool Foreign() {
        ReportListMisuse("use of an iterator of another list");
        return false;
    }
    static bool EraseAtEnd() {
        ReportListMisuse("erase at the end of a list");
        return false;
    }
    Storage& Mut() const { return const_cast<Storage&>(m_list); }
    template <typename It>
    Iterator Make(Node pos) const {
        return Iterator(new It(&Mut(), pos));
    }

    Storage m_list;
};

// The array implementation over std::vector. It cannot push or pop at the
// front, nor sort (those answer false and change nothing). Iterators hold an
// index, so they survive the array growing.
template <typename T>
class TCvVectorList : public TCvList<T> {
public:
    using Base = TCvList<T>;
    using Iterator = typename Base::Iterator;
    using Storage = std::vector<T>;

    class TCvVectorListIter : public Base::template TPositionIter<TCvVectorListIter, Storage, size_t> {
    public:
        using Base::template TPositionIter<TCvVectorListIter, Storage, size_t>::TPositionIter;
        T& Get() override {
            if (this->m_pos >= this->m_storage->size()) return MisuseRef("read at the end of a list");
            return (*this->m_storage)[this->m_pos];
        }
        void Next() override {
            if (this->m_pos >= this->m_storage->size()) return ReportListMisuse("step past the end of a list");
            ++this->m_pos;
        }
        void Prev() override {
            if (this->m_pos == 0) return ReportListMisuse("step before the start of a list");
            --this->m_pos;
        }
    };

    class TCvVectorListReverseIter : public Base::template TPositionIter<TCvVectorListReverseIter, Storage, size_t> {
    public:
        using Base::template TPositionIter<TCvVectorListReverseIter, Storage, size_t>::TPositionIter;
        T& Get() override {
            if (this->m_pos == 0 || this->m_pos > this->m_storage->size()) return MisuseRef("read at the end of a list");
            return (*this->m_storage)[this->m_pos - 1];
        }
        void Next() override {
            if (this->m_pos == 0) return ReportListMisuse("step past the end of a list");
            --this->m_pos;
        }
        void Prev() override {
            if (this->m_pos >= this->m_storage->size()) return ReportListMisuse("step before the start of a list");
            ++this->m_pos;
        }
    };

    TCvVectorList() = default;
    TCvVectorList(const TCvVectorList& o) : Base(), m_vec(o.m_vec) {}
    TCvVectorList& operator=(const TCvVectorList& o) {
        m_vec = o.m_vec;
        return *this;
    }

    Iterator Begin() const override { return Make<TCvVectorListIter>(0); }
    Iterator BeginHandle() override { return Make<TCvVectorListIter>(0); }
    // A further forward iterator at the first element.
    Iterator BeginFast() { return Make<TCvVectorListIter>(0); }
    Iterator End() const override { return Make<TCvVectorListIter>(m_vec.size()); }
    Iterator EndHandle() override { return Make<TCvVectorListIter>(m_vec.size()); }
    Iterator RBegin() const override { return Make<TCvVectorListReverseIter>(m_vec.size()); }
    Iterator RBeginHandle() override { return Make<TCvVectorListReverseIter>(m_vec.size()); }
    Iterator REnd() const override { return Make<TCvVectorListReverseIter>(0); }
    Iterator REndHandle() override { return Make<TCvVectorListReverseIter>(0); }

    bool Insert(const Iterator& where, const T& value) override {
        if (auto* fwd = dynamic_cast<TCvVectorListIter*>(where.Data());
            fwd && fwd->m_storage == &m_vec) {
            size_t pos = std::min(fwd->m_pos, m_vec.size());
            m_vec.insert(m_vec.begin() + std::ptrdiff_t(pos), value);
            // Keep denoting the same element, now one slot further on.
            fwd->m_pos = pos + 1;
            return true;
        }
        if (auto* rev = dynamic_cast<TCvVectorListReverseIter*>(where.Data());
            rev && rev->m_storage == &m_vec) {
            size_t pos = std::min(rev->m_pos, m_vec.size());
            m_vec.insert(m_vec.begin() + std::ptrdiff_t(pos), value);
            return true;
        }
        ReportListMisuse("use of an iterator of another list");
        return false;
    }
    bool IsEmpty() const override { return m_vec.empty(); }
    bool PushBack(const T& value) override {
        m_vec.push_back(value);
        return true;
    }
    bool PushFront(const T&) override { return false; }
    bool PopBack() override {
        if (!m_vec.empty()) m_vec.pop_back();
        return true;
    }
    bool PopFront() override { return false; }
    bool Erase(const Iterator& where) override {
        if (auto* fwd = dynamic_cast<TCvVectorListIter*>(where.Data());
            fwd && fwd->m_storage == &m_vec) {
            if (fwd->m_pos >= m_vec.size()) {
                ReportListMisuse("erase at the end of a list");
                return false;
            }
            // The index now names the element that followed.
            m_vec.erase(m_vec.begin() + std::ptrdiff_t(fwd->m_pos));
            return true;
        }
        if (auto* rev = dynamic_cast<TCvVectorListReverseIter*>(where.Data());
            rev && rev->m_storage == &m_vec) {
            if (rev->m_pos == 0 || rev->m_pos > m_vec.size()) {
                ReportListMisuse("erase at the end of a list");
                return false;
            }
            m_vec.erase(m_vec.begin() + std::ptrdiff_t(rev->m_pos - 1));
            --rev->m_pos;
            return true;
        }
        ReportListMisuse("use of an iterator of another list");
        return false;
    }
    bool Clear() override {
        m_vec.clear();
        return true;
    }
    bool Sort() override { return false; }
    size_t Size() const override { return m_vec.size(); }
    bool IsVector() const override { return true; }

    Storage& GetStorage() { return m_vec; }
    const Storage& GetStorage() const { return m_vec; }

private:
    static T& MisuseRef(const char* what) {
        ReportListMisuse(what);
        static T dummy{};
        dummy = T{};
        return dummy;
    }
    template <typename It>
    Iterator Make(size_t pos) const {
        return Iterator(new It(const_cast<Storage*>(&m_vec), pos));
    }

    Storage m_vec;
};

}  // namespace TR50
