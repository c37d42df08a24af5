// The four generator pages (offscreen) and their catalogue slots.
#include "App/AppModel.h"
#include "App/AppSettings.h"
#include "App/PageCommands.h"
#include "Shell/CapabilityCatalogue.h"
#include "Generators/ColorToolsState.h"
#include "Generators/HashAlgorithm.h"
#include "Generators/HashGeneratorState.h"
#include "Generators/PasswordGeneratorState.h"
#include "Generators/QRCodeState.h"
#include "Generators/UI/ColorToolsView.h"
#include "Generators/UI/GeneratorCapabilities.h"
#include "Generators/UI/HashGeneratorView.h"
#include "Generators/UI/PasswordGeneratorView.h"
#include "Generators/UI/QRCodeView.h"
#include "SharedUI/QORAppearance.h"
#include "SharedUI/QORTheme.h"
#include "TempHome.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QUrl>

// Drives the four generator pages the way a user would and checks what they then show. A test
// builds a state object, puts a page on top of it, acts through named child widgets or the page's
// own methods, and compares the page with the state. Work such as reading an image ends after the
// call that began it, so those checks poll with a timeout while events run. File pickers and the
// link opener are replaced by lambdas that record what they were asked. The clipboard, the
// application palette and the appearance override are shared by the whole process.
class GeneratorPagesTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs init before and cleanup after every test slot, even one that failed half-way,
    // so files written by one test are never seen by the next.
    void init() { m_home = std::make_unique<TempHome>(); }
    void cleanup() { m_home.reset(); }
    void catalogueSlots();
    void colorPage();
    void hashPage();
    void hashPageHashesTheExactText();
    void headersLineUpWithOtherPages();
    void passwordPage();
    void qrPage();
    void qrReaderChoosesAndKeepsFourLines();

private:
    // Rendered for a look: into GENERATORS_SCREENSHOTS when set, else the temporary HOME.
    void shot(QWidget* page, const QString& name)
    {
        // The picture is for the eye alone: whether it could be saved decides no test.
        page->grab().save(qEnvironmentVariable("GENERATORS_SCREENSHOTS", m_home->path()) + QLatin1Char('/') + name);
    }
    std::unique_ptr<TempHome> m_home;
};

void GeneratorPagesTests::catalogueSlots()
{
    // Built from the real factory list, so the ids below come out in the order the application
    // itself would get.
    AppModel model(AppSettings::shared(), CapabilityCatalogue::factories());
    QStringList ids;
    for (const CapabilityDescriptor& d : model.capabilities())
        ids.append(d.id);
    // Catalogue order: qr-code 5, color-tools 6, clipboard 10, password-generator 15, hash-generator 16.
    const QStringList ordered = {"qr-code", "color-tools", "clipboard", "password-generator", "hash-generator"};
    // Starting at -1 makes a missing id fail as well: indexOf then gives -1, and -1 > -1 is false
    // even for the first id.
    qsizetype last = -1;
    for (const QString& id : ordered) {
        const qsizetype at = ids.indexOf(id);
        QVERIFY2(at > last, qPrintable(id));
        last = at;
    }
    // The clipboard entry takes part in the order check above but isn't one of the generators, so
    // it is passed over here.
    for (const CapabilityDescriptor& d : model.capabilities()) {
        if (!ordered.contains(d.id) || d.id == QStringLiteral("clipboard"))
            continue;
        QVERIFY(d.launchBehavior.isLazy());
        QCOMPARE(d.destinations.first().id, d.id + QStringLiteral(".main"));
        // The unique_ptr takes over the page, so each one is destroyed before the next is built.
        std::unique_ptr<QWidget> page(d.destinations.first().makeView());
        QVERIFY(page);
    }
    // The models live in the state store, so a page built again shows the same state.
    GeneratorCapabilities::hashGeneratorState(model.stateStore())->setInput(QStringLiteral("kept"));
    // Both calls look the state up afresh in the same store; were a new object made per call, the
    // text set through the first would be gone in the second.
    QCOMPARE(GeneratorCapabilities::hashGeneratorState(model.stateStore())->input(), QStringLiteral("kept"));
}

void GeneratorPagesTests::colorPage()
{
    // Declared before the view because the view works on it by reference: locals are destroyed in
    // reverse order, so the state outlives the page.
    ColorToolsState state;
    ColorToolsView view(state);
    view.resize(1100, 700);
    view.show();
    const auto formats = view.formats();
    // The starting colour is (0.298, 0.553, 1.0). Times 255 that is 75.99, 141.02 and 255, rounded
    // to 76, 141 and 255, which are 4C, 8D and FF in hex.
    QCOMPARE(formats.at(0).second, QStringLiteral("#4C8DFF"));
    QCOMPARE(formats.at(1).second, QStringLiteral("rgb(76, 141, 255)"));
    QCOMPARE(formats.at(2).second, QStringLiteral("oklch(66% 0.182 261)"));
    QCOMPARE(formats.at(3).second, QStringLiteral("Color(red: 0.298, green: 0.553, blue: 1.000)"));
    // With no colour chosen yet the history is empty, and its row stays hidden.
    QVERIFY(!view.findChild<QWidget*>(QStringLiteral("historyRow"))->isVisible());

    // The second argument names the format, and the button that answers is found as "copy" plus
    // that name.
    view.copyValue(formats.at(0).second, QStringLiteral("HEX"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("#4C8DFF"));
    QCOMPARE(view.findChild<QPushButton*>(QStringLiteral("copyHEX"))->text(), QStringLiteral("Copied"));
    view.copyValue(formats.at(1).second, QStringLiteral("RGB"));
    // One format at a time carries the mark: copying RGB puts the HEX button back to "Copy" at
    // once, without waiting for its time to run out.
    QCOMPARE(view.findChild<QPushButton*>(QStringLiteral("copyHEX"))->text(), QStringLiteral("Copy"));
    QCOMPARE(view.findChild<QPushButton*>(QStringLiteral("copyRGB"))->text(), QStringLiteral("Copied"));
    // The mark also goes away by itself, leaving no copied format; the five seconds are just the
    // longest this check will wait.
    QTRY_COMPARE_WITH_TIMEOUT(view.copiedFormat(), std::nullopt, 5000);

    // Two images dropped at once: the last decides, both first colours join the history.
    QImage red(40, 40, QImage::Format_RGB32);
    // Each image is a single flat colour, so the first colour of its palette is known beforehand.
    red.fill(Qt::red);
    QImage green(40, 40, QImage::Format_RGB32);
    green.fill(QColor(0, 128, 0));
    const QString a = m_home->file(QStringLiteral("red.png"));
    const QString b = m_home->file(QStringLiteral("green.png"));
    QVERIFY(red.save(a) && green.save(b));
    view.handleDrop({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
    // handleDrop returns before the files are read, so nothing about the palette can be compared
    // until loading has ended.
    QTRY_VERIFY_WITH_TIMEOUT(!view.isLoading(), 10000);
    QCOMPARE(state.paletteSource(), std::optional<QString>(QStringLiteral("green.png")));
    // The newest colour comes first: red was read first and green after it, which puts green at 0
    // and red at 1.
    QCOMPARE(ColorMath::hex(state.history().at(0)), QStringLiteral("#008000"));
    QCOMPARE(ColorMath::hex(state.history().at(1)), QStringLiteral("#FF0000"));
    QTRY_VERIFY(view.findChild<QWidget*>(QStringLiteral("paletteRow"))->isVisible());
    // Clicking the second history swatch selects it and moves it to the front.
    QTRY_COMPARE(view.findChild<QWidget*>(QStringLiteral("historyRow"))->findChildren<QPushButton*>().size(), 2);
    // The buttons follow the history's order, so index 1 is the older colour, red.
    view.findChild<QWidget*>(QStringLiteral("historyRow"))->findChildren<QPushButton*>().at(1)->click();
    QTRY_COMPARE(ColorMath::hex(state.selected()), QStringLiteral("#FF0000"));
    QCOMPARE(ColorMath::hex(state.history().first()), QStringLiteral("#FF0000"));
    shot(&view, QStringLiteral("color.png"));

    // A dropped file that is no image says why under the drop zone; the palette above stays.
    auto* error = view.findChild<QLabel*>(QStringLiteral("paletteError"));
    // The label exists from the start and is merely hidden. The pointer is used again further
    // down, so the page has to keep this same label.
    QVERIFY(error && !error->isVisible());
    // The name ends in .png but the content is plain text, so the refusal has to come from the
    // content.
    view.handleDrop({QUrl::fromLocalFile(m_home->write(QStringLiteral("notes.png"), "just text"))});
    QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), 10000);
    QCOMPARE(error->text(), QString::fromUtf8("“notes.png” isn’t an image this tool can read."));
    QVERIFY(view.findChild<QWidget*>(QStringLiteral("paletteRow"))->isVisible());
    QCOMPARE(state.paletteSource(), std::optional<QString>(QStringLiteral("green.png")));
    // A scheme is set in two places, the shared appearance state and Qt's own palette. Events are
    // then processed so that the page has taken up the change before it is drawn into the picture.
    for (const auto& [scheme, name] : {std::pair{QORColorScheme::dark, "dark"}, std::pair{QORColorScheme::light, "light"}}) {
        QORAppearanceState::instance().setOverride(scheme);
        qApp->setPalette(QORTheme::palette(scheme));
        QCoreApplication::processEvents();
        shot(&view, QStringLiteral("color-unreadable-%1.png").arg(QLatin1String(name)));
    }
    // The override lives in a process-wide instance and would otherwise carry over into the tests
    // that follow.
    QORAppearanceState::instance().setOverride(std::nullopt);
    // A page built again, as after a switch of workspace, still says it.
    ColorToolsView again(state);
    // The new page has seen no drop of its own, so its sentence can only come from the state it
    // shares with the first.
    QCOMPARE(again.findChild<QLabel*>(QStringLiteral("paletteError"))->text(), error->text());
}

void GeneratorPagesTests::hashPage()
{
    HashGeneratorState state;
    HashGeneratorView view(state);
    view.resize(1000, 800);
    view.show();
    // Empty input still has a digest, and the page shows it rather than a blank. Index 2 is
    // SHA-256.
    QCOMPARE(view.shownDigests().at(2), HashAlgorithms::digest(HashAlgorithm::sha256, QString()));
    // Two of the algorithms carry the warning, MD5 and SHA-1.
    QCOMPARE(view.findChildren<QLabel*>(QStringLiteral("insecureBadge")).size(), 2);
    view.findChild<QPlainTextEdit*>(QStringLiteral("hashInput"))->setPlainText(QStringLiteral("abc"));
    QCOMPARE(state.input(), QStringLiteral("abc"));
    // The digests follow the edit at once, so no waiting is needed. Index 0 is MD5, here with its
    // well-known value for "abc".
    QCOMPARE(view.shownDigests().at(0), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    // Index 3 is SHA-512: 512 bits at 4 bits per hex digit make 128 characters.
    QCOMPARE(view.shownDigests().at(3).size(), 128);
    shot(&view, QStringLiteral("hash.png"));
}

void GeneratorPagesTests::hashPageHashesTheExactText()
{
    HashGeneratorState state;
    HashGeneratorView view(state);
    view.resize(1000, 800);
    view.show();
    auto* editor = view.findChild<QPlainTextEdit*>(QStringLiteral("hashInput"));
    // No-break space, line and paragraph separators and CR LF, pasted as copied.
    const QString exact = QString::fromUtf8("a\u00a0b\u2028c\r\nd\u2029e\rf");
    QGuiApplication::clipboard()->setText(exact);
    editor->setFocus();
    // A real Ctrl+V goes through the editor's paste handling, which setPlainText would pass by.
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    // QPlainTextEdit's toPlainText turns no-break spaces into spaces and separators into line
    // feeds. Text taken from there would be hashed as other bytes, so the state has to hold what
    // was pasted.
    QCOMPARE(state.input(), exact);
    QCOMPARE(view.shownDigests().at(2), HashAlgorithms::digest(HashAlgorithm::sha256, exact));
    // Typing after it keeps the rest exact too.
    QTest::keyClicks(editor, QStringLiteral("!"));
    QCOMPARE(state.input(), exact + QStringLiteral("!"));
    // A page built anew shows and hashes the same text.
    HashGeneratorView again(state);
    QCOMPARE(again.shownDigests().at(0), HashAlgorithms::digest(HashAlgorithm::md5, exact + QStringLiteral("!")));
}

void GeneratorPagesTests::headersLineUpWithOtherPages()
{
    // Every page's header starts at the same place in the same window.
    const auto headerLeft = [](QWidget* page) {
        // The same size for every page, and shown so that the layout has run; before that a
        // child's position means nothing.
        page->resize(1000, 800);
        page->show();
        QWidget* header = nullptr;
        for (QWidget* child : page->findChildren<QWidget*>()) {
            // The header is found by its class name among all descendants, however deeply a page
            // nests it.
            if (QByteArray(child->metaObject()->className()) == "QORPageHeader") {
                header = child;
                break;
            }
        }
        // mapTo gives the header's top left corner in page coordinates, so both left edge and
        // height are compared. A page without a header gives (-1, -1).
        return header ? header->mapTo(page, QPoint(0, 0)) : QPoint(-1, -1);
    };
    ColorToolsState colors;
    ColorToolsView colorView(colors);
    const QPoint reference = headerLeft(&colorView);
    // Checked first, since otherwise pages that all lack a header would agree with each other at
    // (-1, -1).
    QVERIFY(reference.x() >= 0);
    HashGeneratorState hash;
    HashGeneratorView hashView(hash);
    QCOMPARE(headerLeft(&hashView), reference);
    PasswordGeneratorState password;
    PasswordGeneratorView passwordView(password);
    QCOMPARE(headerLeft(&passwordView), reference);
}

void GeneratorPagesTests::passwordPage()
{
    PasswordGeneratorState state;
    PasswordGeneratorView view(state);
    view.resize(1000, 700);
    view.show();
    // Shown for the first time: a 20-character password from all four sets.
    QTRY_COMPARE(state.password().size(), 20);
    QCOMPARE(view.shownPassword(), state.password());
    // The four sets hold 26 + 26 + 10 + 23 = 85 characters; 20 × log2(85) is 128.19, shown as 128.
    QCOMPARE(view.strengthText(), QStringLiteral("≈ 128 bits of entropy"));
    QCOMPARE(view.findChild<QLabel*>(QStringLiteral("lengthLabel"))->text(), QStringLiteral("Length: 20"));

    const QString first = state.password();
    view.findChild<QSlider*>(QStringLiteral("lengthSlider"))->setValue(64);
    QCOMPARE(view.findChild<QLabel*>(QStringLiteral("lengthLabel"))->text(), QStringLiteral("Length: 64"));
    QCOMPARE(state.password(), first); // only Generate makes a new one
    view.findChild<QPushButton*>(QStringLiteral("generateButton"))->click();
    QCOMPARE(state.password().size(), 64);

    const auto boxes = view.findChildren<QCheckBox*>();
    // Four boxes choose the character sets and the fifth excludes look-alikes. The sets come
    // first, which is why clearing boxes 0 to 3 leaves nothing to draw from.
    QCOMPARE(boxes.size(), 5);
    for (int i = 0; i < 4; ++i)
        boxes[i]->setChecked(false);
    QCOMPARE(view.strengthText(), QStringLiteral("Select at least one character set."));
    QVERIFY(!view.findChild<QPushButton*>(QStringLiteral("generateButton"))->isEnabled());
    // The password made earlier is still on the page, so it can be copied even while no new one
    // can be made.
    QVERIFY(view.findChild<QPushButton*>(QStringLiteral("copyPassword"))->isEnabled());
    const QString kept = state.password();
    // Return on a box works like Generate, and so has to do nothing while Generate is disabled.
    QTest::keyClick(boxes[0], Qt::Key_Return);
    QCOMPARE(state.password(), kept);
    boxes[0]->setChecked(true);
    QTest::keyClick(boxes[0], Qt::Key_Return);
    // This can't fail by chance: the kept password holds characters of all four sets, while the
    // new one draws from a single set.
    QVERIFY(state.password() != kept);
    shot(&view, QStringLiteral("password.png"));
}

void GeneratorPagesTests::qrPage()
{
    QRCodeState state;
    QRCodeView view(state);
    view.resize(1100, 700);
    view.show();
    QString asked;
    const QString target = m_home->file(QStringLiteral("out/qr-code.png"));
    // Stands in for the file dialog: it notes the suggested name and answers with a fixed path, so
    // the test never waits for a user.
    view.setSavePanel([&](QWidget*, const QString& suggested) -> std::optional<QString> {
        asked = suggested;
        return target;
    });
    QUrl opened;
    view.setLinkOpener([&](const QUrl& url) { opened = url; });

    auto* field = view.findChild<QLineEdit*>(QStringLiteral("payloadField"));
    auto* save = view.findChild<QPushButton*>(QStringLiteral("saveButton"));
    auto* copy = view.findChild<QPushButton*>(QStringLiteral("copyImageButton"));
    field->setText(QString());
    QCOMPARE(view.previewText(), QStringLiteral("Type something to encode"));
    QVERIFY(!save->isEnabled() && !copy->isEnabled());
    // 2000 characters are beyond the 1273 a code can take here, and the page gives a different
    // sentence than for an empty field.
    field->setText(QString(2000, QLatin1Char('x')));
    QCOMPARE(view.previewText(), QStringLiteral("Too long for a QR code — shorten the text to encode it."));
    QVERIFY(!save->isEnabled() && !copy->isEnabled());
    // Only a field with no characters counts as empty; a single space is text and can be encoded.
    field->setText(QStringLiteral(" "));
    QVERIFY(save->isEnabled() && copy->isEnabled());

    field->setText(QStringLiteral("https://example.com/scan-me"));
    save->click();
    QCOMPARE(asked, QStringLiteral("qr-code.png"));
    QTRY_COMPARE(view.findChild<QLabel*>(QStringLiteral("saveMessage"))->text(), QStringLiteral("Saved qr-code.png"));
    copy->click();
    // The copied image has its own fixed size, whatever the size of the preview on the page.
    QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(1024, 1024));
    QCOMPARE(copy->text(), QStringLiteral("Copied"));

    // The file just saved is read back, so this covers the whole way from text to PNG and back to
    // text.
    view.handleDrop({QUrl::fromLocalFile(target)});
    QTRY_VERIFY_WITH_TIMEOUT(state.decoded().has_value(), 10000);
    QCOMPARE(*state.decoded(), QStringLiteral("https://example.com/scan-me"));
    auto* open = view.findChild<QPushButton*>(QStringLiteral("openButton"));
    QVERIFY(open->isVisibleTo(&view));
    open->click();
    QCOMPARE(opened, QUrl(QStringLiteral("https://example.com/scan-me")));

    // A code holding a scheme that only begins with "http" offers no Open.
    QVERIFY(QRCodeState::makeImage(QStringLiteral("httpfoo://x.y"), 600)->save(m_home->file(QStringLiteral("odd.png"))));
    view.handleDrop({QUrl::fromLocalFile(m_home->file(QStringLiteral("odd.png")))});
    // Compared with the new text rather than with has_value, which the result of the previous drop
    // would satisfy at once.
    QTRY_COMPARE_WITH_TIMEOUT(state.decoded(), std::optional<QString>(QStringLiteral("httpfoo://x.y")), 10000);
    QVERIFY(!open->isVisibleTo(&view));
    shot(&view, QStringLiteral("qr.png"));
}

void GeneratorPagesTests::qrReaderChoosesAndKeepsFourLines()
{
    QRCodeState state;
    PageCommands commands;
    QRCodeView view(state, commands);
    view.resize(1100, 700);
    // 55 characters twelve times over are 660: few enough for one code, far too many for four
    // lines of the card.
    const QString longText = QStringLiteral("Meet at the north entrance of the old library building ").repeated(12);
    const QString shortText = QStringLiteral("two\nlines");
    QVERIFY(QRCodeState::makeImage(longText, 900)->save(m_home->file(QStringLiteral("long.png"))));
    QVERIFY(QRCodeState::makeImage(shortText, 600)->save(m_home->file(QStringLiteral("short.png"))));
    int asked = 0;
    QString answer = m_home->file(QStringLiteral("long.png"));
    // The lambda holds answer by reference, so assigning to it later changes what the next panel
    // returns; asked counts how often a panel was opened.
    view.setOpenPanel([&](QWidget*) -> std::optional<QString> {
        ++asked;
        return answer;
    });

    // File › Open belongs to the page while it is shown.
    QVERIFY(!commands.open().has_value());
    view.show();
    QVERIFY(commands.open().has_value());
    commands.performOpen();
    QCOMPARE(asked, 1);
    QTRY_COMPARE_WITH_TIMEOUT(state.decoded(), std::optional<QString>(longText), 10000);

    // Four lines at most on the card, the last one marked as cut; Copy takes all of it.
    auto* label = view.findChild<QLabel*>(QStringLiteral("decodedText"));
    // The text is cut to the label's width, so the lines mean nothing until the layout has given
    // it one.
    QTRY_VERIFY(label->width() > 50);
    // The page breaks the lines itself and puts line feeds into the label's text, which is why
    // they can be counted here.
    const QStringList shown = label->text().split(QLatin1Char('\n'));
    QCOMPARE(shown.size(), 4);
    QVERIFY2(shown.last().endsWith(QChar(0x2026)), qPrintable(shown.last()));
    const QFontMetrics metrics(label->font());
    for (const QString& line : shown)
        QVERIFY2(metrics.horizontalAdvance(line) <= label->contentsRect().width(), qPrintable(line));
    // Four lines of text plus the margin above and below, with 4 pixels to spare; a fifth line
    // would not fit in that.
    QVERIFY(label->sizeHint().height() <= 4 * metrics.lineSpacing() + 2 * label->margin() + 4);
    view.findChild<QPushButton*>(QStringLiteral("copyDecodedButton"))->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), longText);

    // The Choose… button reads the chosen image; a short text shows whole.
    answer = m_home->file(QStringLiteral("short.png"));
    auto* choose = view.findChild<QPushButton*>(QStringLiteral("chooseImageButton"));
    QVERIFY(choose && choose->isVisibleTo(&view));
    choose->click();
    QCOMPARE(asked, 2);
    QTRY_COMPARE_WITH_TIMEOUT(state.decoded(), std::optional<QString>(shortText), 10000);
    // Two lines are within the limit, so the text stands unchanged, its own line break included
    // and no ellipsis added.
    QCOMPARE(label->text(), shortText);

    // A cancelled panel reads nothing.
    answer.clear();
    choose->click();
    QCOMPARE(asked, 3);
    // The panel was asked a third time, yet no read began, and the text decoded before remains.
    QVERIFY(!view.isReading());
    QCOMPARE(state.decoded(), std::optional<QString>(shortText));

    view.hide();
    QVERIFY(!commands.open().has_value());
}

// Makes a main with a QApplication, which widgets need. The .moc file is included below because a
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(GeneratorPagesTests)
#include "GeneratorPagesTests.moc"
