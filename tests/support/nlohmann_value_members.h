// The members of nlohmann::basic_json, one explicit instantiation each, in groups that the
// nlohmann_*_value*.cpp files share out between them.
//
// A whole-class instantiation (`template class nlohmann::basic_json<>;`) is one translation unit
// that cannot be split, and it takes longer to compile than any other unit of the test programs.
// Naming the members one by one lets each value type's members be spread over a few files. Every
// test file sees the `extern template class` declarations of support/nlohmann.h, so all the members
// must be defined somewhere: these groups together are the non-template members the whole-class
// instantiation defined (the union (`json_value`) included), except seven that an explicit
// instantiation cannot name apart from a member template of the same name: the conversion to
// `value_t` and the deprecated overloads of parse, accept, from_cbor, from_msgpack, from_ubjson and
// from_bson that take a `detail::span_input_adapter`. No test calls them (they are inlined where
// the compiler optimises; an unoptimised caller would fail to link).
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>

#include "support/nlohmann.h"

// Storage, construction, assignment and destruction, and the factories (binary, array, object).
#define TERVIX_TEST_VALUE_MAKING(JSON)                                                          \
    template JSON::allocator_type JSON::get_allocator();                                        \
    template JSON JSON::meta();                                                                 \
    template JSON::json_value::json_value(JSON::boolean_t);                                     \
    template JSON::json_value::json_value(JSON::number_integer_t);                              \
    template JSON::json_value::json_value(JSON::number_unsigned_t);                             \
    template JSON::json_value::json_value(JSON::number_float_t);                                \
    template JSON::json_value::json_value(JSON::value_t);                                       \
    template JSON::json_value::json_value(const JSON::string_t&);                               \
    template JSON::json_value::json_value(JSON::string_t&&);                                    \
    template JSON::json_value::json_value(const JSON::object_t&);                               \
    template JSON::json_value::json_value(JSON::object_t&&);                                    \
    template JSON::json_value::json_value(const JSON::array_t&);                                \
    template JSON::json_value::json_value(JSON::array_t&&);                                     \
    template JSON::json_value::json_value(const JSON::binary_t::container_type&);               \
    template JSON::json_value::json_value(JSON::binary_t::container_type&&);                    \
    template JSON::json_value::json_value(const JSON::binary_t&);                               \
    template JSON::json_value::json_value(JSON::binary_t&&);                                    \
    template void JSON::json_value::destroy(JSON::value_t);                                     \
    template void JSON::assert_invariant(bool) const;                                           \
    template void JSON::set_parents();                                                          \
    template JSON::iterator JSON::set_parents(JSON::iterator, JSON::difference_type);           \
    template JSON::reference JSON::set_parent(JSON&, JSON::size_type);                          \
    template JSON::basic_json(JSON::value_t);                                                   \
    template JSON::basic_json(std::nullptr_t);                                                  \
    template JSON::basic_json(JSON::initializer_list_t, bool, JSON::value_t);                   \
    template JSON JSON::binary(const JSON::binary_t::container_type&);                          \
    template JSON JSON::binary(const JSON::binary_t::container_type&,                           \
                               JSON::binary_t::subtype_type);                                   \
    template JSON JSON::binary(JSON::binary_t::container_type&&);                               \
    template JSON JSON::binary(JSON::binary_t::container_type&&, JSON::binary_t::subtype_type); \
    template JSON JSON::array(JSON::initializer_list_t);                                        \
    template JSON JSON::object(JSON::initializer_list_t);                                       \
    template JSON::basic_json(JSON::size_type, const JSON&);                                    \
    template JSON::basic_json(const JSON&);                                                     \
    template JSON::basic_json(JSON&&);                                                          \
    template JSON& JSON::operator=(JSON);                                                       \
    template JSON::~basic_json();

// The type queries, the typed pointers behind get<T>, and dump.
#define TERVIX_TEST_VALUE_READING(JSON)                                                         \
    template JSON::string_t JSON::dump(int, char, bool, JSON::error_handler_t) const;           \
    template JSON::value_t JSON::type() const;                                                  \
    template bool JSON::is_primitive() const;                                                   \
    template bool JSON::is_structured() const;                                                  \
    template bool JSON::is_null() const;                                                        \
    template bool JSON::is_boolean() const;                                                     \
    template bool JSON::is_number() const;                                                      \
    template bool JSON::is_number_integer() const;                                              \
    template bool JSON::is_number_unsigned() const;                                             \
    template bool JSON::is_number_float() const;                                                \
    template bool JSON::is_object() const;                                                      \
    template bool JSON::is_array() const;                                                       \
    template bool JSON::is_string() const;                                                      \
    template bool JSON::is_binary() const;                                                      \
    template bool JSON::is_discarded() const;                                                   \
    template JSON::boolean_t JSON::get_impl(JSON::boolean_t*) const;                            \
    template JSON::object_t* JSON::get_impl_ptr(JSON::object_t*);                               \
    template const JSON::object_t* JSON::get_impl_ptr(const JSON::object_t*) const;             \
    template JSON::array_t* JSON::get_impl_ptr(JSON::array_t*);                                 \
    template const JSON::array_t* JSON::get_impl_ptr(const JSON::array_t*) const;               \
    template JSON::string_t* JSON::get_impl_ptr(JSON::string_t*);                               \
    template const JSON::string_t* JSON::get_impl_ptr(const JSON::string_t*) const;             \
    template JSON::boolean_t* JSON::get_impl_ptr(JSON::boolean_t*);                             \
    template const JSON::boolean_t* JSON::get_impl_ptr(const JSON::boolean_t*) const;           \
    template JSON::number_integer_t* JSON::get_impl_ptr(JSON::number_integer_t*);               \
    template const JSON::number_integer_t* JSON::get_impl_ptr(const JSON::number_integer_t*)    \
        const;                                                                                  \
    template JSON::number_unsigned_t* JSON::get_impl_ptr(JSON::number_unsigned_t*);             \
    template const JSON::number_unsigned_t* JSON::get_impl_ptr(const JSON::number_unsigned_t*)  \
        const;                                                                                  \
    template JSON::number_float_t* JSON::get_impl_ptr(JSON::number_float_t*);                   \
    template const JSON::number_float_t* JSON::get_impl_ptr(const JSON::number_float_t*) const; \
    template JSON::binary_t* JSON::get_impl_ptr(JSON::binary_t*);                               \
    template const JSON::binary_t* JSON::get_impl_ptr(const JSON::binary_t*) const;             \
    template JSON::binary_t& JSON::get_binary();                                                \
    template const JSON::binary_t& JSON::get_binary() const;

// Element access by index and key: at, operator[], front and back, erase, find, count, contains.
#define TERVIX_TEST_VALUE_ACCESS(JSON)                                            \
    template JSON::reference JSON::at(JSON::size_type);                           \
    template JSON::const_reference JSON::at(JSON::size_type) const;               \
    template JSON::reference JSON::at(const JSON::string_t&);                     \
    template JSON::const_reference JSON::at(const JSON::string_t&) const;         \
    template JSON::reference JSON::operator[](JSON::size_type);                   \
    template JSON::const_reference JSON::operator[](JSON::size_type) const;       \
    template JSON::reference JSON::operator[](JSON::string_t);                    \
    template JSON::const_reference JSON::operator[](const JSON::string_t&) const; \
    template JSON::reference JSON::front();                                       \
    template JSON::const_reference JSON::front() const;                           \
    template JSON::reference JSON::back();                                        \
    template JSON::const_reference JSON::back() const;                            \
    template JSON::size_type JSON::erase(const JSON::string_t&);                  \
    template void JSON::erase(JSON::size_type);                                   \
    template JSON::iterator JSON::find(const JSON::string_t&);                    \
    template JSON::const_iterator JSON::find(const JSON::string_t&) const;        \
    template JSON::size_type JSON::count(const JSON::string_t&) const;            \
    template bool JSON::contains(const JSON::string_t&) const;                    \
    template bool JSON::contains(const JSON::json_pointer&) const;

// Iterators, size, and the container operations: push_back, insert, update, swap.
#define TERVIX_TEST_VALUE_CONTAINER(JSON)                                                     \
    template JSON::iterator JSON::begin();                                                    \
    template JSON::const_iterator JSON::begin() const;                                        \
    template JSON::const_iterator JSON::cbegin() const;                                       \
    template JSON::iterator JSON::end();                                                      \
    template JSON::const_iterator JSON::end() const;                                          \
    template JSON::const_iterator JSON::cend() const;                                         \
    template JSON::reverse_iterator JSON::rbegin();                                           \
    template JSON::const_reverse_iterator JSON::rbegin() const;                               \
    template JSON::reverse_iterator JSON::rend();                                             \
    template JSON::const_reverse_iterator JSON::rend() const;                                 \
    template JSON::const_reverse_iterator JSON::crbegin() const;                              \
    template JSON::const_reverse_iterator JSON::crend() const;                                \
    template JSON::iteration_proxy<JSON::iterator> JSON::iterator_wrapper(JSON&);             \
    template JSON::iteration_proxy<JSON::const_iterator> JSON::iterator_wrapper(const JSON&); \
    template JSON::iteration_proxy<JSON::iterator> JSON::items();                             \
    template JSON::iteration_proxy<JSON::const_iterator> JSON::items() const;                 \
    template bool JSON::empty() const;                                                        \
    template JSON::size_type JSON::size() const;                                              \
    template JSON::size_type JSON::max_size() const;                                          \
    template void JSON::clear();                                                              \
    template void JSON::push_back(JSON&&);                                                    \
    template JSON::reference JSON::operator+=(JSON&&);                                        \
    template void JSON::push_back(const JSON&);                                               \
    template JSON::reference JSON::operator+=(const JSON&);                                   \
    template void JSON::push_back(const JSON::object_t::value_type&);                         \
    template JSON::reference JSON::operator+=(const JSON::object_t::value_type&);             \
    template void JSON::push_back(JSON::initializer_list_t);                                  \
    template JSON::reference JSON::operator+=(JSON::initializer_list_t);                      \
    template JSON::iterator JSON::insert(JSON::const_iterator, const JSON&);                  \
    template JSON::iterator JSON::insert(JSON::const_iterator, JSON&&);                       \
    template JSON::iterator JSON::insert(JSON::const_iterator, JSON::size_type, const JSON&); \
    template JSON::iterator JSON::insert(JSON::const_iterator, JSON::const_iterator,          \
                                         JSON::const_iterator);                               \
    template JSON::iterator JSON::insert(JSON::const_iterator, JSON::initializer_list_t);     \
    template void JSON::insert(JSON::const_iterator, JSON::const_iterator);                   \
    template void JSON::update(const JSON&, bool);                                            \
    template void JSON::update(JSON::const_iterator, JSON::const_iterator, bool);             \
    template void JSON::swap(JSON&);                                                          \
    template void JSON::swap(JSON::array_t&);                                                 \
    template void JSON::swap(JSON::object_t&);                                                \
    template void JSON::swap(JSON::string_t&);                                                \
    template void JSON::swap(JSON::binary_t&);                                                \
    template void JSON::swap(JSON::binary_t::container_type&);

// Comparison, the type's name, and the binary formats' writers (the writers are compiled in
// nlohmann_*_writer.cpp).
#define TERVIX_TEST_VALUE_COMPARING(JSON)                                                        \
    template bool JSON::compares_unordered(const JSON&, const JSON&, bool);                      \
    template bool JSON::compares_unordered(const JSON&, bool) const;                             \
    template bool JSON::operator==(const JSON&) const;                                           \
    template bool JSON::operator!=(const JSON&) const;                                           \
    template std::partial_ordering JSON::operator<=>(const JSON&) const;                         \
    template const char* JSON::type_name() const;                                                \
    template JSON::binary_t::container_type JSON::to_cbor(const JSON&);                          \
    template void JSON::to_cbor(const JSON&, nlohmann::detail::output_adapter<std::uint8_t>);    \
    template void JSON::to_cbor(const JSON&, nlohmann::detail::output_adapter<char>);            \
    template JSON::binary_t::container_type JSON::to_msgpack(const JSON&);                       \
    template void JSON::to_msgpack(const JSON&, nlohmann::detail::output_adapter<std::uint8_t>); \
    template void JSON::to_msgpack(const JSON&, nlohmann::detail::output_adapter<char>);         \
    template JSON::binary_t::container_type JSON::to_ubjson(const JSON&, bool, bool);            \
    template void JSON::to_ubjson(const JSON&, nlohmann::detail::output_adapter<std::uint8_t>,   \
                                  bool, bool);                                                   \
    template void JSON::to_ubjson(const JSON&, nlohmann::detail::output_adapter<char>, bool,     \
                                  bool);                                                         \
    template JSON::binary_t::container_type JSON::to_bjdata(const JSON&, bool, bool);            \
    template void JSON::to_bjdata(const JSON&, nlohmann::detail::output_adapter<std::uint8_t>,   \
                                  bool, bool);                                                   \
    template void JSON::to_bjdata(const JSON&, nlohmann::detail::output_adapter<char>, bool,     \
                                  bool);                                                         \
    template JSON::binary_t::container_type JSON::to_bson(const JSON&);                          \
    template void JSON::to_bson(const JSON&, nlohmann::detail::output_adapter<std::uint8_t>);    \
    template void JSON::to_bson(const JSON&, nlohmann::detail::output_adapter<char>);

// JSON pointer access, flatten and unflatten, patch, diff and merge_patch.
#define TERVIX_TEST_VALUE_PATCHING(JSON)                                              \
    template JSON::reference JSON::operator[](const JSON::json_pointer&);             \
    template JSON::const_reference JSON::operator[](const JSON::json_pointer&) const; \
    template JSON::reference JSON::at(const JSON::json_pointer&);                     \
    template JSON::const_reference JSON::at(const JSON::json_pointer&) const;         \
    template JSON JSON::flatten() const;                                              \
    template JSON JSON::unflatten() const;                                            \
    template void JSON::patch_inplace(const JSON&);                                   \
    template JSON JSON::patch(const JSON&) const;                                     \
    template JSON JSON::diff(const JSON&, const JSON&, const JSON::string_t&);        \
    template void JSON::merge_patch(const JSON&);
