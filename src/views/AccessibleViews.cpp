#include "views/AccessibleViews.h"

#include "platform/AccessibleApplication.h"
#include "platform/HoverableMenuRow.h"
#include "views/CommandRowView.h"
#include "views/DateSortButton.h"
#include "views/DownloadChoiceList.h"
#include "views/DownloadChoiceRow.h"
#include "views/DownloadStateButton.h"
#include "views/ExploreRowView.h"
#include "views/MenuPanel.h"
#include "views/ModelMenuItemView.h"
#include "views/RowStack.h"
#include "views/SearchFieldView.h"
#include "views/SectionHeaderView.h"
#include "views/SeparatorView.h"
#include "views/SortIconButton.h"
#include "views/SymbolButton.h"
#include "views/TabSwitcherView.h"
#include "views/TextRowView.h"
#include "views/TotalRowView.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QApplication>
#include <QLineEdit>
#include <QToolButton>

namespace {

// Plumbing a reader has no use for: a scroll area, its viewport and the widget it scrolls, and the
// pages a row stack keeps its rows in. Their children are shown as the children of what holds them.
bool isStructural(const QWidget* widget)
{
    if (widget->isWindow())
        return false;
    if (qobject_cast<const QAbstractScrollArea*>(widget))
        return true;
    const QWidget* parent = widget->parentWidget();
    if (!parent)
        return false;
    if (qobject_cast<const QAbstractScrollArea*>(parent) || qobject_cast<const RowStack*>(parent))
        return true;
    const QWidget* grandparent = parent->parentWidget();
    return grandparent && qobject_cast<const QAbstractScrollArea*>(grandparent);
}

QAccessibleInterface* interfaceOf(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// A widget whose children a reader sees are the ones it chooses, and whose parent is the nearest
// ancestor that is not plumbing (the application for a window).
class ChosenChildren : public QAccessibleWidget {
public:
    ChosenChildren(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    int childCount() const override { return int(shownChildren().size()); }

    QAccessibleInterface* child(int index) const override
    {
        const QList<QWidget*> children = shownChildren();
        return index >= 0 && index < children.size() ? interfaceOf(children.at(index)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        return int(shownChildren().indexOf(qobject_cast<QWidget*>(child->object())));
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        for (QWidget* widget : shownChildren()) {
            QAccessibleInterface* child = interfaceOf(widget);
            if (child && child->rect().contains(x, y))
                return child;
        }
        return nullptr;
    }

    QAccessibleInterface* parent() const override
    {
        if (widget()->isWindow())
            return interfaceOf(qApp);
        QWidget* holder = widget()->parentWidget();
        while (holder && isStructural(holder))
            holder = holder->parentWidget();
        return interfaceOf(holder ? static_cast<QObject*>(holder) : qApp);
    }

    // Only the actions an interface names itself; not QAccessibleWidget's "SetFocus" for the rows,
    // whose focus is the panel's highlight.
    QStringList actionNames() const override { return {}; }
    void doAction(const QString&) override {}
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

protected:
    virtual QList<QWidget*> shownChildren() const { return {}; }

    static void appendShown(QList<QWidget*>& list, QWidget* widget)
    {
        if (widget && !widget->isHidden())
            list.append(widget);
    }
};

class PanelAccessible : public ChosenChildren {
public:
    explicit PanelAccessible(MenuPanel* panel) : ChosenChildren(panel, QAccessible::Window) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return QGuiApplication::applicationDisplayName();
        return ChosenChildren::text(t);
    }

protected:
    QList<QWidget*> shownChildren() const override
    {
        const auto* panel = static_cast<const MenuPanel*>(widget());
        QList<QWidget*> children;
        appendShown(children, panel->tabSwitcher());
        appendShown(children, panel->searchField());
        appendShown(children, panel->content());
        appendShown(children, panel->startAtLoginRow());
        appendShown(children, panel->quitRow());
        return children;
    }
};

class TabsAccessible : public ChosenChildren {
public:
    explicit TabsAccessible(TabSwitcherView* tabs) : ChosenChildren(tabs, QAccessible::PageTabList) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return QStringLiteral("Tabs");
        return ChosenChildren::text(t);
    }

protected:
    QList<QWidget*> shownChildren() const override
    {
        const auto* tabs = static_cast<const TabSwitcherView*>(widget());
        return {tabs->segment(Tab::local), tabs->segment(Tab::explore)};
    }
};

// A segment of the tab switcher: a page tab, selected while its tab shows.
class TabSegmentAccessible : public QAccessibleWidget {
public:
    explicit TabSegmentAccessible(QToolButton* segment) : QAccessibleWidget(segment, QAccessible::PageTab) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return segment()->text();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = segment()->isChecked();
        return state;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction())
            segment()->click();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QToolButton* segment() const { return static_cast<QToolButton*>(widget()); }
};

class SearchAccessible : public ChosenChildren {
public:
    explicit SearchAccessible(SearchFieldView* search) : ChosenChildren(search, QAccessible::Grouping) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<const SearchFieldView*>(widget())->searchField()->accessibleName();
        return ChosenChildren::text(t);
    }

protected:
    QList<QWidget*> shownChildren() const override
    {
        return {static_cast<const SearchFieldView*>(widget())->searchField()};
    }
};

// The list of rows: every row not hidden, in order, without the rules between groups.
class RowListAccessible : public ChosenChildren {
public:
    explicit RowListAccessible(RowStack* stack) : ChosenChildren(stack, QAccessible::List) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return QStringLiteral("Models");
        return ChosenChildren::text(t);
    }

protected:
    QList<QWidget*> shownChildren() const override
    {
        QList<QWidget*> children;
        for (QWidget* row : static_cast<const RowStack*>(widget())->rows()) {
            if (!row->isHidden() && !qobject_cast<SeparatorView*>(row))
                children.append(row);
        }
        return children;
    }
};

// A row the panel's highlight moves through: it reads as focused and selected while highlighted.
class HighlightableRow : public ChosenChildren {
public:
    HighlightableRow(QWidget* row, HoverableMenuRow* hoverableRow, QAccessible::Role role)
        : ChosenChildren(row, role), hoverable(hoverableRow)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = ChosenChildren::state();
        state.focusable = true;
        state.selectable = true;
        if (currentHoveredRow() == hoverable) {
            state.focused = true;
            state.selected = true;
        }
        return state;
    }

private:
    HoverableMenuRow* hoverable;
};

const QString& copyKeyAction()
{
    static const QString name = QStringLiteral("Copy key");
    return name;
}

const QString& openFolderAction()
{
    static const QString name = QStringLiteral("Open folder");
    return name;
}

const QString& trashAction()
{
    static const QString name = QStringLiteral("Move to Trash");
    return name;
}

const QString& removeAction()
{
    static const QString name = QStringLiteral("Remove");
    return name;
}

class ModelRowAccessible : public HighlightableRow {
public:
    explicit ModelRowAccessible(ModelMenuItemView* row) : HighlightableRow(row, row, QAccessible::ListItem) {}

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return row()->spokenName();
        case QAccessible::Description:
            return row()->spokenDescription();
        default:
            return HighlightableRow::text(t);
        }
    }

    QStringList actionNames() const override
    {
        QStringList names{copyKeyAction()};
        if (row()->canOpenFolder())
            names.append(openFolderAction());
        names.append(row()->model().source() == Source::ollama ? removeAction() : trashAction());
        return names;
    }

    QString localizedActionDescription(const QString& name) const override
    {
        if (name == copyKeyAction())
            return QStringLiteral("Copies the model's key to the clipboard");
        if (name == openFolderAction())
            return QStringLiteral("Opens the model's folder in the file manager");
        if (name == trashAction())
            return QStringLiteral("Asks to move the model to the Trash");
        if (name == removeAction())
            return QStringLiteral("Asks Ollama to remove the model");
        return {};
    }

    void doAction(const QString& name) override
    {
        if (name == copyKeyAction())
            row()->activate();
        else if (name == openFolderAction())
            row()->openFolder();
        else if (name == trashAction() || name == removeAction())
            row()->requestTrash();
    }

protected:
    QList<QWidget*> shownChildren() const override
    {
        QList<QWidget*> children;
        if (row()->trashButton())
            children.append(row()->trashButton());
        return children;
    }

private:
    ModelMenuItemView* row() const { return static_cast<ModelMenuItemView*>(widget()); }
};

class ExploreRowAccessible : public HighlightableRow {
public:
    explicit ExploreRowAccessible(ExploreRowView* row) : HighlightableRow(row, row, QAccessible::ListItem) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return row()->spokenName();
        return HighlightableRow::text(t);
    }

    QStringList actionNames() const override
    {
        const QString action = row()->spokenAction();
        return action.isEmpty() ? QStringList() : QStringList{action};
    }

    void doAction(const QString& name) override
    {
        if (!name.isEmpty() && name == row()->spokenAction())
            row()->activate();
    }

protected:
    QList<QWidget*> shownChildren() const override { return {row()->downloadButton()}; }

private:
    ExploreRowView* row() const { return static_cast<ExploreRowView*>(widget()); }
};

class CommandRowAccessible : public HighlightableRow {
public:
    explicit CommandRowAccessible(CommandRowView* row) : HighlightableRow(row, row, QAccessible::MenuItem) {}

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return row()->title();
        case QAccessible::Accelerator:
            return row()->keyText();
        default:
            return HighlightableRow::text(t);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = HighlightableRow::state();
        state.checkable = row()->isCheckable();
        state.checked = row()->isCheckable() && row()->isChecked();
        return state;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction())
            row()->activate();
    }
    QStringList keyBindingsForAction(const QString& name) const override
    {
        return name == pressAction() && !row()->keyText().isEmpty() ? QStringList{row()->keyText()} : QStringList();
    }

private:
    CommandRowView* row() const { return static_cast<CommandRowView*>(widget()); }
};

class SectionHeaderAccessible : public ChosenChildren {
public:
    explicit SectionHeaderAccessible(SectionHeaderView* header) : ChosenChildren(header, QAccessible::Heading) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = ChosenChildren::state();
        state.expandable = true;
        state.expanded = !header()->isCollapsed();
        state.collapsed = header()->isCollapsed();
        return state;
    }

protected:
    QList<QWidget*> shownChildren() const override
    {
        QList<QWidget*> children;
        appendShown(children, header()->foldButton());
        appendShown(children, header()->sizeButton());
        appendShown(children, header()->dateButton());
        appendShown(children, header()->folderButton());
        return children;
    }

private:
    SectionHeaderView* header() const { return static_cast<SectionHeaderView*>(widget()); }
};

// The panel's small buttons, SymbolButton's and the date sort button alike: a push button named for
// what it does to what, with the state it shows (a sort that is on reads as checked, the fold button
// as expanded or collapsed, a faded-out trash button as invisible).
class PanelButtonAccessible : public QAccessibleWidget {
public:
    explicit PanelButtonAccessible(QWidget* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.focusable = widget()->focusPolicy() & Qt::TabFocus;
        if (const auto* symbol = qobject_cast<const SymbolButton*>(widget()); symbol && symbol->opacity() <= 0)
            state.invisible = true;
        if (const auto* size = qobject_cast<const SortIconButton*>(widget())) {
            state.checkable = true;
            state.checked = size->sortState() != SortIconButton::SortState::inactive;
        }
        if (const auto* date = qobject_cast<const DateSortButton*>(widget())) {
            state.checkable = true;
            state.checked = date->sortState() != DateSortButton::SortState::inactive;
        }
        if (const auto* header = qobject_cast<const SectionHeaderView*>(widget()->parentWidget());
            header && header->foldButton() == widget()) {
            state.expandable = true;
            state.expanded = !header->isCollapsed();
            state.collapsed = header->isCollapsed();
        }
        return state;
    }

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString& name) override
    {
        if (name != pressAction() || !widget()->isEnabled())
            return;
        if (auto* button = qobject_cast<QAbstractButton*>(widget()))
            button->click();
        else if (auto* date = qobject_cast<DateSortButton*>(widget()))
            date->click();
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

class StaticTextAccessible : public ChosenChildren {
public:
    explicit StaticTextAccessible(QWidget* row) : ChosenChildren(row, QAccessible::StaticText) {}
};

class ChoiceListAccessible : public ChosenChildren {
public:
    explicit ChoiceListAccessible(DownloadChoiceList* list) : ChosenChildren(list, QAccessible::List) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return QStringLiteral("Download choices");
        return ChosenChildren::text(t);
    }

protected:
    QList<QWidget*> shownChildren() const override
    {
        const QList<DownloadChoiceRow*>& rows = static_cast<const DownloadChoiceList*>(widget())->rows();
        return QList<QWidget*>(rows.begin(), rows.end());
    }
};

class ChoiceRowAccessible : public ChosenChildren {
public:
    explicit ChoiceRowAccessible(DownloadChoiceRow* row) : ChosenChildren(row, QAccessible::ListItem) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const QString name = widget()->accessibleName();
            return row()->isDefault() ? name + QStringLiteral(", default") : name;
        }
        return ChosenChildren::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = ChosenChildren::state();
        state.focusable = !row()->isInCache();
        state.selectable = !row()->isInCache();
        state.focused = state.selected = row()->isHighlighted();
        // A choice the cache holds already is shown, not offered.
        state.disabled = row()->isInCache();
        return state;
    }

    QStringList actionNames() const override { return row()->isInCache() ? QStringList() : QStringList{pressAction()}; }

    void doAction(const QString& name) override
    {
        if (name == pressAction() && !row()->isInCache())
            row()->activate();
    }

private:
    DownloadChoiceRow* row() const { return static_cast<DownloadChoiceRow*>(widget()); }
};

QAccessibleInterface* viewInterface(const QString& key, QObject* object)
{
    // Asked once per class of the object's hierarchy, most derived first: answer for that one only.
    if (!object || key != QLatin1String(object->metaObject()->className()))
        return nullptr;
    if (object == QCoreApplication::instance())
        return qobject_cast<QApplication*>(object) ? new AccessibleApplication : nullptr;
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (auto* panel = qobject_cast<MenuPanel*>(widget))
        return new PanelAccessible(panel);
    if (auto* tabs = qobject_cast<TabSwitcherView*>(widget))
        return new TabsAccessible(tabs);
    if (auto* segment = qobject_cast<QToolButton*>(widget);
        segment && qobject_cast<TabSwitcherView*>(widget->parentWidget()))
        return new TabSegmentAccessible(segment);
    if (auto* search = qobject_cast<SearchFieldView*>(widget))
        return new SearchAccessible(search);
    if (auto* stack = qobject_cast<RowStack*>(widget))
        return new RowListAccessible(stack);
    if (auto* model = qobject_cast<ModelMenuItemView*>(widget))
        return new ModelRowAccessible(model);
    if (auto* explore = qobject_cast<ExploreRowView*>(widget))
        return new ExploreRowAccessible(explore);
    if (auto* command = qobject_cast<CommandRowView*>(widget))
        return new CommandRowAccessible(command);
    if (auto* header = qobject_cast<SectionHeaderView*>(widget))
        return new SectionHeaderAccessible(header);
    if (qobject_cast<SymbolButton*>(widget) || qobject_cast<DateSortButton*>(widget))
        return new PanelButtonAccessible(widget);
    if (qobject_cast<TotalRowView*>(widget) || qobject_cast<TextRowView*>(widget))
        return new StaticTextAccessible(widget);
    if (auto* list = qobject_cast<DownloadChoiceList*>(widget))
        return new ChoiceListAccessible(list);
    if (auto* choice = qobject_cast<DownloadChoiceRow*>(widget))
        return new ChoiceRowAccessible(choice);
    return nullptr;
}

}   // namespace

void installViewAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(viewInterface);
}

void tellScreenReader(QObject* object, QAccessible::Event type)
{
    if (!object)
        return;
    QAccessibleEvent event(object, type);
    QAccessible::updateAccessibility(&event);
}

void tellScreenReaderState(QObject* object, const QAccessible::State& changed)
{
    if (!object)
        return;
    QAccessibleStateChangeEvent event(object, changed);
    QAccessible::updateAccessibility(&event);
}
