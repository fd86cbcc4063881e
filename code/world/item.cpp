/*
 * Makes an item from its type's model and marks its body with itemTag.
 */
#include "item.h"

item::item(itemType* type, btDynamicsWorld* world, int id, int typeIndex)
    : dynamic(type->model, world, id, typeIndex), itemKind(type)
{
    setUserIndex(itemTag);
}
