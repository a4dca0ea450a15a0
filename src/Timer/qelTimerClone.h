#pragma once
// Copying of polymorphic rule objects owned by unique pointers.
//
// cloneable<abstract_method<I>> is the abstract root of interface I and
// declares the pair clone_impl() const & (a new copy) and clone_impl() && (a
// new object that takes over this one's owned parts). clone_inherit<D, B>
// implements the pair for the concrete class D on its base B.
// cloneable<T> of a concrete T (no virtual destructor) implements the pair
// itself as a member-wise copy or move of T.
#include <memory>
#include <utility>
#include <vector>

namespace QEL::Timer::Utils {

template <class I>
struct abstract_method {};

template <class T>
class cloneable {
public:
    std::unique_ptr<T> clone_impl() const & { return std::make_unique<T>(static_cast<const T&>(*this)); }
    std::unique_ptr<T> clone_impl() && { return std::make_unique<T>(std::move(static_cast<T&>(*this))); }

protected:
    cloneable() = default;
    ~cloneable() = default;
    cloneable(const cloneable&) = default;
    cloneable(cloneable&&) noexcept = default;
    cloneable& operator=(const cloneable&) = default;
    cloneable& operator=(cloneable&&) noexcept = default;
};

template <class I>
class cloneable<abstract_method<I>> {
public:
    using CloneRoot = I;

    virtual ~cloneable() = default;
    virtual std::unique_ptr<I> clone_impl() const & = 0;
    virtual std::unique_ptr<I> clone_impl() && = 0;

protected:
    cloneable() = default;
    cloneable(const cloneable&) = default;
    cloneable(cloneable&&) noexcept = default;
    cloneable& operator=(const cloneable&) = default;
    cloneable& operator=(cloneable&&) noexcept = default;
};

template <class Derived, class Base>
class clone_inherit : public Base {
public:
    using Base::Base;

    std::unique_ptr<typename Base::CloneRoot> clone_impl() const & override {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }
    std::unique_ptr<typename Base::CloneRoot> clone_impl() && override {
        return std::make_unique<Derived>(std::move(static_cast<Derived&>(*this)));
    }
};

// A copy of the pointee; empty for an empty pointer.
template <class T>
std::unique_ptr<T> Clone(const std::unique_ptr<T>& p) {
    if (!p) return nullptr;
    return p->clone_impl();
}

// Element-wise copies in the same order; empty elements stay empty.
template <class T>
std::vector<std::unique_ptr<T>> Clone(const std::vector<std::unique_ptr<T>>& list) {
    std::vector<std::unique_ptr<T>> copy;
    copy.reserve(list.size());
    for (const auto& p : list) copy.push_back(Clone(p));
    return copy;
}

}  // namespace QEL::Timer::Utils
