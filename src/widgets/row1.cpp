#include "widgets/row1.h"

#include "global/api.h"
#include "global/concurrency.h"
#include "global/function.h"
#include "global/params.h"
#include "global/preferences.h"
#include "global/runstate.h"
#include "global/screen.h"
#include "global/settings.h"
#include "global/statusline.h"
#include "model/batchinterface.h"
#include "utils/buildconfig.h"
#include "utils/log.h"
#include "widgets/select.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

namespace widgets {
namespace {

const QString kSelectedApi = QStringLiteral("selectedApi");
const QString kKeyMember = QStringLiteral("key");
const QString kConcurrencyMember = QStringLiteral("concurrency");
constexpr int kDefaultConcurrency = 5;

// The stored concurrency as the select shows it, within the range the runner uses.
QString storedConcurrency(const QString& api)
{
    return QString::number(global::StoredConcurrency(api, kDefaultConcurrency));
}

// "；AppKey：" + masked key, or the no-key text. The whole key is never part of a message.
QString keyPart(const QString& key)
{
    if (key.isEmpty())
        return QStringLiteral("；AppKey：未设置Key");
    return QStringLiteral("；AppKey：") + utils::MaskKey(key);
}

// A grid whose columns share the width equally.
QWidget* equalGrid(const QList<QWidget*>& cells)
{
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    int widest = 0;
    for (QWidget* w : cells)
        widest = qMax(widest, w->sizeHint().width());
    for (int i = 0; i < cells.size(); ++i) {
        grid->addWidget(cells.at(i), 0, i);
        grid->setColumnStretch(i, 1);
        grid->setColumnMinimumWidth(i, widest);
    }
    return box;
}

}  // namespace

QString SwitchedBackText(const QString& batch, const QString& selected)
{
    return QStringLiteral("此文件夹中的数据是按接口“%1”导入的，已切换回该接口（原先选择的是“%2”）。\n"
                          "要换接口，请先导出并清空数据。")
        .arg(batch, selected);
}

TopRow::TopRow(global::Screen& screen, QWidget* parent)
    : QWidget(parent)
    , m_screen(screen)
{
    setObjectName(QStringLiteral("row1"));
    // Connected before the first read of a key, so a load ending in between is not missed.
    QObject::connect(&global::SecretsNotifier::instance(), &global::SecretsNotifier::loaded, this,
                     [this] { showLoadedKey(); });
    // The selection is one per user, shared by every folder; a batch in this folder goes on
    // under the interface it was imported under, whatever another folder selected since.
    const QString selected = global::GetCurrentApi();
    const QString batch = model::BatchInterface().value;
    const QString start = global::Interfaces().contains(batch) ? batch : selected;
    if (start != selected) {
        utils::Log({QStringLiteral("切换回本批数据所属接口："), start});
        // Posted, so that it shows over the window once the window shows.
        QMetaObject::invokeMethod(
            this, [text = SwitchedBackText(start, selected)] { global::InfoDialog(text); }, Qt::QueuedConnection);
    }

    // The handler runs now, before the status line, the concurrency select and the table
    // exist: only the stored "selectedApi" and the key text change.
    m_api = new Select(global::ApiList(), [this](const QString& name) { onInterfaceChanged(name); });
    m_api->setObjectName(QStringLiteral("apiSelect"));
    m_api->SetSelected(start);

    // Built after the interface select, so it shows the key text the handler just set.
    m_keyEntry = makeKeyEntry();

    // Its handler's message goes nowhere yet: the status line comes later.
    m_concurrency = new Select({QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("10"),
                                QStringLiteral("15"), QStringLiteral("20")},
                               [this](const QString& value) { onConcurrencyChanged(value); });
    m_concurrency->setObjectName(QStringLiteral("concurrencySelect"));
    m_concurrency->SetSelected(storedConcurrency(start));

    m_save = new QPushButton(QStringLiteral("保存配置"));
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setIcon(m_save->style()->standardIcon(QStyle::SP_DialogSaveButton));
    QObject::connect(m_save, &QPushButton::clicked, this, [this] { onSave(); });
    auto* concurrencyLabel = new QLabel(QStringLiteral("并发数:"));
    concurrencyLabel->setObjectName(QStringLiteral("concurrencyLabel"));
    QWidget* right = equalGrid({concurrencyLabel, m_concurrency, m_save});
    QWidget* centre = equalGrid({m_api, m_keyEntry});

    // Later handlers, the runner and the table's first load write here.
    auto* status = new global::StatusLine(QStringLiteral("操作提示："));
    status->setObjectName(QStringLiteral("statusLabel"));
    screen.status = status;
    QWidget* strip = makeStatusStrip(status);

    auto* band = new QWidget;
    band->setObjectName(QStringLiteral("configBand"));
    auto* bandLayout = new QHBoxLayout(band);
    bandLayout->setContentsMargins(0, 0, 0, 0);
    bandLayout->addWidget(centre, 1);
    bandLayout->addWidget(right, 0);

    auto* rowLayout = new QVBoxLayout(this);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addWidget(strip);
    rowLayout->addWidget(band);
}

QWidget* TopRow::makeStatusStrip(QLabel* status)
{
    auto* signup = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>")
                                  .arg(QString::fromUtf8(IDV_SIGNUP_URL).toHtmlEscaped(),
                                       QStringLiteral("注册Tovra账号")));
    signup->setObjectName(QStringLiteral("signupLink"));
    signup->setTextFormat(Qt::RichText);
    signup->setTextInteractionFlags(Qt::TextBrowserInteraction);
    signup->setOpenExternalLinks(true);
    signup->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont plain = signup->font();
    plain.setBold(false);
    signup->setFont(plain);

    auto* feedback = new QLabel(QStringLiteral("问题反馈：") + QString::fromUtf8(IDV_FEEDBACK_CONTACT));
    feedback->setObjectName(QStringLiteral("feedbackLabel"));

    auto* strip = new QWidget;
    strip->setObjectName(QStringLiteral("statusStrip"));
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(0, 0, 0, 0);
    stripLayout->addWidget(status, 1);
    stripLayout->addWidget(signup);
    stripLayout->addWidget(feedback);
    return strip;
}

QString TopRow::currentInterface() const
{
    return m_api ? m_api->Selected() : global::GetCurrentApi();
}

void TopRow::selectInterface(const QString& name)
{
    if (m_api)
        m_api->SetSelected(name);
}

void TopRow::onInterfaceChanged(const QString& name)
{
    const QString previous = global::GetCurrentApi();

    // Records in the table belong to the interface they were imported under (or, for an
    // older batch that has none recorded, to the previous one); switching would mislabel
    // them and send them to the wrong interface. Going back to it is always allowed: the
    // shared selection may have moved on in another folder.
    const QString batch = model::BatchInterface().value;
    const QString allowed = batch.isEmpty() ? previous : batch;
    if ((m_screen.recordTotal() > 0 || !batch.isEmpty()) && name != allowed) {
        global::ErrorDialog(QStringLiteral("请求处理完并导出已有数据并清空表单，然后切换接口"));
        if (m_api && m_api->Options().contains(allowed))
            m_api->SetSelected(allowed);
        return;
    }

    global::SetPreferenceStr(kSelectedApi, QString(), name);

    const QString concurrency = storedConcurrency(name);
    if (m_concurrency)
        m_concurrency->SetSelected(concurrency);

    // The settings store registers each stored key for masking, and replaces it on save.
    const QString key = global::GetPreferenceStr(name, kKeyMember, QString());
    setKeyText(key);
    m_keyShown = key;

    QString message = QStringLiteral("当前任务：") + name + keyPart(key);
    if (!key.isEmpty())
        message += QStringLiteral("；并发数：") + concurrency;
    global::LabelMsgText(message);

    emit interfaceSwitched(name, int(global::DescriptorOf(previous).columns.size()));
}

void TopRow::onConcurrencyChanged(const QString& value)
{
    const QString api = currentInterface();
    const QString stored = storedConcurrency(api);

    // The runner read the concurrency when it started; a change now would not apply.
    if (m_screen.runState() == global::RunState::Start && value != stored) {
        global::ErrorDialog(QStringLiteral("请先确任务为开始或已暂停，然后在设置并发数"));
        if (m_concurrency)
            m_concurrency->SetSelected(stored);
        return;
    }

    global::LabelMsgText(QStringLiteral("接口情况：%1,当前并发：%2").arg(api, value));
    global::SetPreferenceStr(api, kConcurrencyMember, value);
}

void TopRow::onSave()
{
    const QString key = m_keyEntry ? m_keyEntry->text() : m_keyText;
    const QString api = currentInterface();
    global::SetPreferenceStr(api, kKeyMember, key);
    const QString concurrency = m_concurrency ? m_concurrency->Selected() : QString();
    global::LabelMsgText(QStringLiteral("当前任务：") + api + keyPart(key) + QStringLiteral("；并发数：") +
                         concurrency);
}

QLineEdit* TopRow::makeKeyEntry()
{
    auto* entry = new QLineEdit;
    entry->setObjectName(QStringLiteral("keyEntry"));
    entry->setPlaceholderText(QStringLiteral("配置该接口的appkey"));
    entry->setEchoMode(QLineEdit::Password);
    entry->setText(m_keyText);

    // The trailing eye reveals the characters while it is checked.
    const QIcon eye = QIcon::fromTheme(QStringLiteral("view-visible"),
                                       entry->style()->standardIcon(QStyle::SP_FileDialogContentsView));
    QAction* reveal = entry->addAction(eye, QLineEdit::TrailingPosition);
    reveal->setObjectName(QStringLiteral("revealKeyAction"));
    reveal->setCheckable(true);
    reveal->setToolTip(QStringLiteral("显示/隐藏"));
    QObject::connect(reveal, &QAction::toggled, entry, [entry](bool shown) {
        entry->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });

    QObject::connect(entry, &QLineEdit::textChanged, this, [this](const QString& text) { m_keyText = text; });
    return entry;
}

void TopRow::showLoadedKey()
{
    if (m_keyText != m_keyShown)
        return;  // the operator's own text stays
    const QString key = global::GetPreferenceStr(currentInterface(), kKeyMember, QString());
    m_keyShown = key;
    setKeyText(key);
}

void TopRow::setKeyText(const QString& text)
{
    m_keyText = text;
    if (m_keyEntry && m_keyEntry->text() != text)
        m_keyEntry->setText(text);
}

}  // namespace widgets
