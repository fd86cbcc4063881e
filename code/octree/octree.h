#pragma once
// A sparse three-dimensional array: a tree of branches with eight children,
// ending in one aggregate node per stored cell. Only the path to a written
// cell is ever allocated, so a lookup costs one node per level and nothing
// else.
//
// Coordinates outside 0..size-1 never touch memory they should not: `at`
// reads them as `emptyValue`, `set` refuses them (false), and `operator()`
// hands out a scratch cell that is reset to `emptyValue` on every such call,
// so whatever is written through it is dropped. Callers that need to know
// first ask `contains`.

#include <bit>
#include <cstdint>

template <typename T>
class Octree {
public:
    enum class nodeType : uint8_t { branch, aggregate };

    struct node {
        nodeType type;
    };
    struct branch : node {
        node* children[8] = {};
        branch() : node{nodeType::branch} {}
    };
    struct aggregate : node {
        T value;
        explicit aggregate(const T& v) : node{nodeType::aggregate}, value(v) {}
    };

    node* root = nullptr;
    T emptyValue;
    // The side length. A size that is not a power of two still works: the
    // tree then spans the next power of two, and cells past `size` are refused.
    int size;

    explicit Octree(int side, T empty = T()) : emptyValue(empty), size(side > 0 ? side : 0), outside(empty) {}
    ~Octree() { deleteNode(root); }
    Octree(const Octree&) = delete;
    Octree& operator=(const Octree&) = delete;

    bool contains(int x, int y, int z) const
    {
        return x >= 0 && y >= 0 && z >= 0 && x < size && y < size && z < size;
    }

    const T& at(int x, int y, int z) const
    {
        if (!contains(x, y, z))
            return emptyValue;
        const node* n = root;
        for (int side = span(); side > 1; side /= 2) {
            if (!n)
                return emptyValue;
            n = static_cast<const branch*>(n)->children[childIndex(side, x, y, z)];
        }
        return n ? static_cast<const aggregate*>(n)->value : emptyValue;
    }

    T& operator()(int x, int y, int z)
    {
        if (!contains(x, y, z)) {
            outside = emptyValue;
            return outside;
        }
        node** slot = &root;
        for (int side = span(); side > 1; side /= 2) {
            if (!*slot)
                *slot = new branch();
            slot = &static_cast<branch*>(*slot)->children[childIndex(side, x, y, z)];
        }
        if (!*slot)
            *slot = new aggregate(emptyValue);
        return static_cast<aggregate*>(*slot)->value;
    }

    // Storing `emptyValue` erases the cell and every branch left empty.
    bool set(int x, int y, int z, const T& value)
    {
        if (!contains(x, y, z))
            return false;
        if (value == emptyValue)
            eraseRecursive(root, span(), x, y, z);
        else
            (*this)(x, y, z) = value;
        return true;
    }

    void eraseRecursive(node*& n, int side, int x, int y, int z)
    {
        if (!n)
            return;
        if (side <= 1) {
            static_cast<aggregate*>(n)->value = emptyValue;
            deleteNode(n);
            return;
        }
        branch* b = static_cast<branch*>(n);
        eraseRecursive(b->children[childIndex(side, x, y, z)], side / 2, x, y, z);
        for (node* child : b->children)
            if (child)
                return;
        deleteNode(n);
    }

    void deleteNode(node*& n)
    {
        if (!n)
            return;
        if (n->type == nodeType::branch) {
            branch* b = static_cast<branch*>(n);
            for (node*& child : b->children)
                deleteNode(child);
            delete b;
        } else {
            delete static_cast<aggregate*>(n);
        }
        n = nullptr;
    }

    // Calls f(x, y, z, value) for every stored cell, in child order.
    template <typename F>
    void forEach(F&& f) const
    {
        visit(root, span(), 0, 0, 0, f);
    }

private:
    T outside;

    int span() const { return size > 0 ? static_cast<int>(std::bit_ceil(static_cast<unsigned>(size))) : 1; }

    static int childIndex(int side, int x, int y, int z)
    {
        int half = side / 2;
        return ((x & half) ? 1 : 0) + ((y & half) ? 2 : 0) + ((z & half) ? 4 : 0);
    }

    template <typename F>
    static void visit(const node* n, int side, int x, int y, int z, F& f)
    {
        if (!n)
            return;
        if (side <= 1) {
            f(x, y, z, static_cast<const aggregate*>(n)->value);
            return;
        }
        int half = side / 2;
        const branch* b = static_cast<const branch*>(n);
        for (int i = 0; i < 8; ++i)
            visit(b->children[i], half, x + ((i & 1) ? half : 0), y + ((i & 2) ? half : 0),
                  z + ((i & 4) ? half : 0), f);
    }
};
