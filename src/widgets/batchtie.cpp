/*
 * Ties the records already in the folder to one interface and lets a run start only under that
 * interface. A batch with no interface recorded leads to a question whose preselected answer comes
 * from the fields the records fill in. The question does not block: the answer arrives later
 * through a callback, which stores the choice in the model first and then switches the top row to
 * it. The check made at startup and the one made before a run share this question, and the second
 * also turns away a batch that belongs to another interface.
 */
#include "widgets/batchtie.h"

#include "global/api.h"
#include "global/function.h"
#include "global/settings.h"
#include "model/batchinterface.h"
#include "model/database.h"
#include "utils/log.h"
#include "widgets/row1.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace widgets {
namespace {

qint64 recordCount()
{
    return model::CompletedCount().value + model::UnCompletedCount().value;
}

// Records the operator's answer and shows the batch under it. Returns false (after an
// error dialog) when it could not be recorded.
bool tieTo(TopRow& top, const QString& chosen)
{
    // Stored before the top row changes, so a failed write leaves the selection as it was and the
    // batch still without an interface.
    if (const utils::Result<void> tied = model::TieBatch(chosen); !tied.ok()) {
        global::ErrorDialog(QStringLiteral("无法记录本批数据所属的接口：") + tied.error);
        return false;
    }
    top.selectInterface(chosen);
    return true;
}

}  // namespace

// An interface is proposed only when its fields are exactly the filled ones: fields {3, 1} sort to
// {1, 3} and match filled {1, 3}, but not {1} or {1, 2, 3}. The first match in ApiList order wins;
// a failed read or no match gives an empty string. Lists compare element by element, so this
// relies on FilledFields returning ascending order.
QString ProposedInterface()
{
    const utils::Result<QList<model::FieldId>> filled = model::FilledFields();
    if (!filled.ok())
        return {};
    for (const QString& name : global::ApiList()) {
        QList<model::FieldId> fields = global::DescriptorOf(name).fields;
        std::sort(fields.begin(), fields.end());
        if (fields == filled.value)
            return name;
    }
    return {};
}

// Returns at once with the dialog shown, or null once the main window has closed. chosen runs only
// after a confirmation. When a question is already open, that one is returned with its own text
// and callback, and the arguments of this call are not used.
QDialog* AskBatchInterface(QWidget* parent, qint64 count, const QString& proposed,
                           std::function<void(const QString&)> chosen)
{
    if (global::WindowClosed())
        return nullptr;
    // Asked once at a time: "开始" pressed while the question is open brings it forward.
    if (parent)
        for (QDialog* open :
             parent->findChildren<QDialog*>(QStringLiteral("batchInterfaceBox"), Qt::FindDirectChildrenOnly))
            if (open->isVisible()) {
                open->raise();
                return open;
            }
    auto* dialog = new QDialog(parent);
    // The dialog deletes itself once closed, so a caller must not keep the returned pointer beyond
    // that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("batchInterfaceBox"));
    dialog->setWindowTitle(QStringLiteral("提示"));
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    QString text = QStringLiteral("此文件夹中的 %1 条记录是由旧版本导入的，没有记下它们所属的接口。\n").arg(count);
    if (!proposed.isEmpty())
        text += QStringLiteral("按记录中填写的字段，它们应属于“%1”。\n").arg(proposed);
    text += QStringLiteral("请选择这批记录所属的接口：之后只按该接口发送，清空数据后才能换接口。");
    auto* label = new QLabel(text, dialog);
    label->setObjectName(QStringLiteral("batchInterfaceText"));
    label->setWordWrap(true);
    auto* list = new QComboBox(dialog);
    list->setObjectName(QStringLiteral("batchInterfaceChoice"));
    list->addItems(global::ApiList());
    // The list is not editable, so a name missing from it changes nothing and the first entry
    // stays selected.
    list->setCurrentText(proposed.isEmpty() ? global::GetCurrentApi() : proposed);
    auto* confirm = new QPushButton(QStringLiteral("确认"), dialog);
    confirm->setObjectName(QStringLiteral("batchInterfaceConfirm"));
    auto* later = new QPushButton(QStringLiteral("稍后再定"), dialog);
    later->setObjectName(QStringLiteral("batchInterfaceLater"));
    // Enter must not pick for the operator: no button is the default.
    confirm->setAutoDefault(false);
    later->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(confirm);
    buttons->addWidget(later);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(label);
    layout->addWidget(list);
    layout->addLayout(buttons);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(later, &QPushButton::clicked, dialog, &QDialog::reject);
    // Only "确认" decides: Esc and the close box end as a rejection, like "稍后再定".
    QObject::connect(dialog, &QDialog::finished, dialog, [list, chosen](int result) {
        if (result == QDialog::Accepted && chosen)
            chosen(list->currentText());
        else
            utils::Log({QStringLiteral("本批数据所属接口：未选择，下次再问")});
    });
    dialog->show();
    dialog->raise();
    return dialog;
}

void AskBatchInterfaceAtStart(TopRow& top)
{
    const utils::Result<QString> batch = model::BatchInterface();
    if (!batch.ok() || !batch.value.isEmpty())
        return;  // a failed read is asked again at "开始", which refuses until it succeeds
    const qint64 count = recordCount();
    if (count <= 0)
        return;
    // The answer may come after the top row is gone; the QPointer is then null and nothing is
    // recorded.
    AskBatchInterface(global::MainWindow(), count, ProposedInterface(),
                      [top = QPointer<TopRow>(&top)](const QString& chosen) {
                          if (top)
                              tieTo(*top, chosen);
                      });
}

// True only when the recorded interface equals the selected one. Every other path returns false,
// even where it corrects the selection, so the operator has to press "开始" again.
bool MayStartUnderSelected(TopRow& top)
{
    const QString selected = global::GetCurrentApi();
    const utils::Result<QString> batch = model::BatchInterface();
    if (!batch.ok()) {
        global::ErrorDialog(QStringLiteral("无法读取本批数据所属的接口，未开始：") + batch.error);
        return false;
    }
    if (batch.value == selected)
        return true;
    if (batch.value.isEmpty()) {
        AskBatchInterface(global::MainWindow(), recordCount(), ProposedInterface(),
                          [top = QPointer<TopRow>(&top)](const QString& chosen) {
                              if (top && tieTo(*top, chosen))
                                  global::InfoDialog(
                                      QStringLiteral("已记下本批数据所属的接口“%1”，请核对 AppKey 后再点击“开始”。").arg(chosen));
                          });
        return false;
    }
    utils::Log({QStringLiteral("拒绝开始：本批数据所属接口"), batch.value, QStringLiteral("当前接口"), selected});
    QString text = model::OtherInterfaceText(batch.value, selected);
    // With a batch of A and B selected, the row goes back to A if A is still a known interface;
    // otherwise the selection stays at B and the text asks for export and clearing.
    if (global::Interfaces().contains(batch.value)) {
        top.selectInterface(batch.value);
        text += QStringLiteral("\n已切换回“%1”，请核对 AppKey 后再点击“开始”。").arg(batch.value);
    } else {
        text += QStringLiteral("\n请导出并清空数据后再按当前接口导入。");
    }
    global::ErrorDialog(text);
    return false;
}

}  // namespace widgets
